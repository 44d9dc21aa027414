#pragma once
#include "ui/pages/placeholder_page.h"

class ResetPasswordPage : public PlaceholderPage {
 public:
  explicit ResetPasswordPage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("ResetPasswordPage"), parent) {}
};
