#include "ui/pages/area_code_page.h"

#include <QLabel>
#include <QVBoxLayout>

AreaCodePage::AreaCodePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AreaCodePage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("AreaCodePage"), this), 0, Qt::AlignCenter);
}
