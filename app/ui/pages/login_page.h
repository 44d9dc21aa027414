#pragma once
#include <QWidget>

// Placeholder until the screen is built.
class LoginPage : public QWidget {
  Q_OBJECT
 public:
  explicit LoginPage(bool isRegister = false, QWidget* parent = nullptr);
  const bool isRegister;
};
