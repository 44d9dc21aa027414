#include "ui/pages/login_page.h"

#include <QLabel>
#include <QVBoxLayout>

LoginPage::LoginPage(bool isRegister, QWidget* parent) : QWidget(parent), isRegister(isRegister) {
  setObjectName(QStringLiteral("LoginPage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("LoginPage"), this), 0, Qt::AlignCenter);
}
