#include "ui/pages/reset_password_page.h"

#include <QLabel>
#include <QVBoxLayout>

ResetPasswordPage::ResetPasswordPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ResetPasswordPage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("ResetPasswordPage"), this), 0, Qt::AlignCenter);
}
