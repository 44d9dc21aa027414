#pragma once
#include <QWidget>

// Placeholder until the screen is built.
class ResetPasswordPage : public QWidget {
  Q_OBJECT
 public:
  explicit ResetPasswordPage(QWidget* parent = nullptr);
};
