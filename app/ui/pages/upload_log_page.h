#pragma once
#include "ui/pages/placeholder_page.h"

class UploadLogPage : public PlaceholderPage {
 public:
  explicit UploadLogPage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("UploadLogPage"), parent) {}
};
