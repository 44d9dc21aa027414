#pragma once
#include <QWidget>

// Placeholder until the screen is built.
class SplashPage : public QWidget {
  Q_OBJECT
 public:
  explicit SplashPage(QWidget* parent = nullptr);
};
