#include "ui/pages/main_page.h"

#include <QLabel>
#include <QVBoxLayout>

MainPage::MainPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MainPage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("MainPage"), this), 0, Qt::AlignCenter);
}
