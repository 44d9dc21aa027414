#pragma once
#include "ui/pages/placeholder_page.h"

class LoginPage : public PlaceholderPage {
 public:
  explicit LoginPage(bool isRegister = false, QWidget* parent = nullptr)
      : PlaceholderPage(QStringLiteral("LoginPage"), parent), isRegister(isRegister) {}
  const bool isRegister;
};
