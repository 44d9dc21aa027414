#include "ui/pages/mobile_page.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "core/common/web_addresses.h"
#include "core/utils/platform.h"
#include "ui/pages/purchase/qr_code_widget.h"
#include "ui/widget/ripple_button.h"

namespace {
QLabel* textLabel(const QString& text, const QString& color, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(
      QStringLiteral("color:%1;font-size:%2px;background:transparent;").arg(color).arg(pixelSize));
  return label;
}
}  // namespace

QString MobilePage::address() {
  return WebAddresses::site;
}

MobilePage::MobilePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MobilePage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  column->addSpacing(70);
  auto* title = textLabel(QStringLiteral("免费下载"), QStringLiteral("white"), 18, this);
  title->setObjectName(QStringLiteral("mobileTitle"));
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(20);

  auto* addressLine = textLabel(address(), QStringLiteral("#8FA0DE"), 14, this);
  addressLine->setObjectName(QStringLiteral("mobileAddress"));
  column->addWidget(addressLine, 0, Qt::AlignHCenter);
  column->addSpacing(25);

  auto* qr = new QrCodeWidget(address(), this);
  qr->setFixedSize(150, 150);
  column->addWidget(qr, 0, Qt::AlignHCenter);
  column->addSpacing(35);

  auto* buttonText = textLabel(QStringLiteral("立即下载"), QStringLiteral("white"), 16, nullptr);
  auto* button = new DefaultRippleButton([this] { _openAddress(); }, buttonText, 35, 227, this);
  button->setObjectName(QStringLiteral("mobileDownload"));
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void MobilePage::_openAddress() {
  Platform::launchUrl(QUrl(address()));
}
