#include "ui/pages/splash_page.h"

#include <QLabel>
#include <QVBoxLayout>

SplashPage::SplashPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SplashPage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("SplashPage"), this), 0, Qt::AlignCenter);
}
