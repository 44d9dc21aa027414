#pragma once
#include <QWidget>

// Placeholder until the screen is built.
class MainPage : public QWidget {
  Q_OBJECT
 public:
  explicit MainPage(QWidget* parent = nullptr);
};
