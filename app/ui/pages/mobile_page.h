#pragma once
#include "ui/pages/placeholder_page.h"

class MobilePage : public PlaceholderPage {
 public:
  explicit MobilePage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("MobilePage"), parent) {}
};
