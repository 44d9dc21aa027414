#pragma once
#include "ui/pages/placeholder_page.h"

class MinePage : public PlaceholderPage {
 public:
  explicit MinePage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("MinePage"), parent) {}
};
