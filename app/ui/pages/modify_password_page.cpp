#include "ui/pages/modify_password_page.h"

#include <QLabel>
#include <QVBoxLayout>

ModifyPasswordPage::ModifyPasswordPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ModifyPasswordPage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("ModifyPasswordPage"), this), 0, Qt::AlignCenter);
}
