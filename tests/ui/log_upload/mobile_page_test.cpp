// The mobile-app page: one address behind its text, its QR code and its button.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <QTest>

#include "support/qr_decode.h"
#include "ui/pages/mobile_page.h"
#include "ui/pages/purchase/qr_code_widget.h"
#include "ui/version/platform_fakes.h"
#include "ui/widget/ripple_button.h"

namespace {

TEST(MobilePage, TextQrCodeAndButtonShareTheAddress) {
  page_test::RecordingUrlLauncher launcher;
  page_test::Published published(engine::plugin_keys::kUrlLauncher, &launcher);
  MobilePage page;
  page.resize(622, 580);
  page.show();
  QCoreApplication::processEvents();

  auto* title = page.findChild<QLabel*>(QStringLiteral("mobileTitle"));
  auto* address = page.findChild<QLabel*>(QStringLiteral("mobileAddress"));
  auto* qr = page.findChild<QrCodeWidget*>(QStringLiteral("qrCode"));
  auto* button = page.findChild<DefaultRippleButton*>(QStringLiteral("mobileDownload"));
  ASSERT_TRUE(title && address && qr && button);
  EXPECT_EQ(title->text(), QStringLiteral("免费下载"));
  const QUrl url(address->text());
  EXPECT_TRUE(url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
  EXPECT_EQ(qr->text(), address->text());
  EXPECT_FALSE(qr->matrix().isEmpty());

  // The page as shown on the frame's colour: a scanner reads the address from its code.
  QPixmap shot(page.size());
  shot.fill(QColor::fromRgba(0xFF182241));
  page.render(&shot, {}, {}, QWidget::DrawChildren);
  EXPECT_EQ(test_support::decodeQrCode(shot.toImage()), address->text().toUtf8());

  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(launcher.opened, QList<QUrl>({url}));

  // The column: 70, title, 20, address, 25, QR 150 x 150, 35, button 227 x 35; all centred.
  EXPECT_EQ(title->geometry().top(), 70);
  EXPECT_EQ(address->geometry().top(), title->geometry().bottom() + 1 + 20);
  EXPECT_EQ(qr->geometry(), QRect((page.width() - 150) / 2, address->geometry().bottom() + 1 + 25, 150, 150));
  EXPECT_EQ(button->geometry(), QRect((page.width() - 227) / 2, qr->geometry().bottom() + 1 + 35, 227, 35));
}

}  // namespace
