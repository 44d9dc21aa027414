#pragma once
#include "ui/pages/placeholder_page.h"

class AreaCodePage : public PlaceholderPage {
 public:
  explicit AreaCodePage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("AreaCodePage"), parent) {}
};
