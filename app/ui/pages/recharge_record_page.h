#pragma once
#include "ui/pages/placeholder_page.h"

class RechargeRecordPage : public PlaceholderPage {
 public:
  explicit RechargeRecordPage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("RechargeRecordPage"), parent) {}
};
