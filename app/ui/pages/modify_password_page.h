#pragma once
#include "ui/pages/placeholder_page.h"

class ModifyPasswordPage : public PlaceholderPage {
 public:
  explicit ModifyPasswordPage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("ModifyPasswordPage"), parent) {}
};
