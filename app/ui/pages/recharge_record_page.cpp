#include "ui/pages/recharge_record_page.h"

#include <QLabel>
#include <QVBoxLayout>

RechargeRecordPage::RechargeRecordPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("RechargeRecordPage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("RechargeRecordPage"), this), 0, Qt::AlignCenter);
}
