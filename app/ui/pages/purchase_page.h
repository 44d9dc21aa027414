#pragma once
#include "ui/pages/placeholder_page.h"

class PurchasePage : public PlaceholderPage {
 public:
  explicit PurchasePage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("PurchasePage"), parent) {}
};
