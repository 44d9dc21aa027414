// The purchase page against the fake service: choosing an offer, the guest invitation, the pay sheet, the
// payment dialog's QR code and the order-state poll with its outcomes.
#include <QImage>
#include <atomic>

#include "core/viewmodel/purchase_page_vm.h"
#include "support/qr_decode.h"
#include "ui/pages/purchase/purchase_widgets.h"
#include "ui/pages/purchase/qr_code_widget.h"
#include "ui/pages/purchase_page.h"
#include "ui/purchase/purchase_test_support.h"

using namespace purchase_test;
using test_support::decodeQrCode;

namespace {

const QString kPayList = QStringLiteral("/api/app/client/pay_list");
const QString kPay = QStringLiteral("/api/payapi/pay");
const QString kOrderState = QStringLiteral("/api/payapi/orderstate/57");
constexpr int kPollMs = 40;

class PurchasePageTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    fake.setHandler(QStringLiteral("/api/payapi/orderstate/*"),
                    [this](const RecordedRequest&) { return FakeReply::envelope(orderState.load()); });
  }
  void TearDown() override {
    page.reset();
    ServiceFixture::TearDown();
  }

  // A page in the test window with the fixture's two offers loaded.
  PurchasePage& open() {
    page = std::make_unique<PurchasePage>(PurchasePage::Options{kPollMs}, &hostWindow());
    page->resize(622, 580);
    page->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->cardCount() == 2; }, 5000));
    return *page;
  }

  // Chooses the first offer, pays through the second channel and waits for the payment dialog.
  QrPaymentDialog* payWithSecondChannel() {
    page->onItemTapped(0);
    page->onPayTapped();
    auto* sheet = openDialogContent<PaySheet>();
    if (!sheet) return nullptr;
    tapAt(sheet, sheet->channelRowRect(1).center().toPoint());
    QrPaymentDialog* dialog = nullptr;
    return QTest::qWaitFor([&] { return (dialog = openDialogContent<QrPaymentDialog>()) != nullptr; }, 3000)
               ? dialog
               : nullptr;
  }

  std::atomic<qint64> orderState{1};
  std::unique_ptr<PurchasePage> page;
};

TEST_F(PurchasePageTest, ChoosingAnOfferNamesItsPriceOnThePayButton) {
  PurchasePage& p = open();
  EXPECT_EQ(p.payButtonText(), "立即支付");
  p.onPayTapped();
  EXPECT_EQ(LoadingOverlay::currentText(), "请选择充值产品");
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());

  // The first offer has a promotional price, the second an empty one.
  tap(p.cardAt(0));
  EXPECT_EQ(p.payButtonText(), "立即支付 ￥19.9");
  EXPECT_TRUE(p.cardAt(0)->selected());
  tap(p.cardAt(1));
  EXPECT_EQ(p.payButtonText(), "立即支付 ￥15");
  EXPECT_FALSE(p.cardAt(0)->selected());
  EXPECT_TRUE(p.cardAt(1)->selected());

  // Tapping the chosen card again changes nothing and tells nobody.
  int notifications = 0;
  p.viewModel()->addListener([&] { ++notifications; });
  tap(p.cardAt(1));
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(p.viewModel()->selectedIndex(), 1);
}

TEST_F(PurchasePageTest, ForbiddenOfferIgnoresTaps) {
  PayItemEntity forbidden = offer(1, 1);
  forbidden.forbidden = 1;
  fake.setData(kPayList, payListJson({forbidden, offer(2, 0)}));
  PurchasePage& p = open();
  EXPECT_TRUE(p.cardAt(0)->disabled());
  tap(p.cardAt(0));
  EXPECT_EQ(p.viewModel()->selectedIndex(), -1);
  EXPECT_FALSE(p.cardAt(0)->selected());
  EXPECT_EQ(p.payButtonText(), "立即支付");
}

TEST_F(PurchasePageTest, GuestOrNoUserIsInvitedToLogIn) {
  struct Case {
    const char* name;
    std::optional<qint64> isGuest;  // nothing: no stored user
    DialogResult button;
  };
  for (const Case& c :
       {Case{"guest, confirm", 1, DialogResult::Ok}, Case{"guest, register", 1, DialogResult::Cancel},
        Case{"no user", std::nullopt, DialogResult::Ok}}) {
    if (c.isGuest)
      SpUtil::instance().setUserInfo(member(*c.isGuest));
    else
      SpUtil::instance().removeUserInfo();
    PurchasePage& p = open();
    EventRecorder login(Events::goLoginPage);
    p.onItemTapped(0);
    p.onPayTapped();
    ASSERT_EQ(openAlerts(), QStringList{"您未登录|请先登录。如还未注册，现注册送3天免费时长哦，快来体验吧。"})
        << c.name;
    Dialogs::openDialogs().first()->close(c.button);
    EXPECT_EQ(login.count(), 1) << c.name;
    EXPECT_TRUE(fake.requestsTo(kPay).isEmpty()) << c.name;
    closeAllDialogs();
  }
}

TEST_F(PurchasePageTest, PaySheetListsTheChannelsAndPaysWithTheChosenOne) {
  fake.setData(kPayList, payListJson({offer(1, 1), offer(2, 0)}, 3));
  PurchasePage& p = open();
  p.onItemTapped(1);
  p.onPayTapped();
  auto* sheet = openDialogContent<PaySheet>();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->height(), 200);  // three channels and "取消", 50 each
  EXPECT_EQ(sheet->panelRect().left(), 20);

  tapAt(sheet, sheet->channelRowRect(2).center().toPoint());
  ASSERT_TRUE(waitForRequests(kPay));
  EXPECT_EQ(fake.requestsTo(kPay).first().json(), Json({{"userId", 1001}, {"merchantId", 9}, {"payId", 2}}));
  EXPECT_FALSE(openDialogContent<PaySheet>());

  // "取消" only closes the sheet.
  ASSERT_TRUE(QTest::qWaitFor([] { return openDialogContent<QrPaymentDialog>() != nullptr; }, 5000));
  closeAllDialogs();
  p.onPayTapped();
  sheet = openDialogContent<PaySheet>();
  ASSERT_TRUE(sheet);
  tapAt(sheet, sheet->cancelRowRect().center().toPoint());
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  QTest::qWait(50);
  EXPECT_EQ(fake.requestsTo(kPay).size(), 1);
}

TEST_F(PurchasePageTest, PayAnswerWithoutPaymentContentFails) {
  Json answer = fake.fixtureData(kPay);
  answer["data"] = "";
  fake.setData(kPay, answer);
  open();
  page->onItemTapped(0);
  page->onPayTapped();
  auto* sheet = openDialogContent<PaySheet>();
  ASSERT_TRUE(sheet);
  tapAt(sheet, sheet->channelRowRect(0).center().toPoint());
  ASSERT_TRUE(waitForRequests(kPay));
  EXPECT_TRUE(waitForToast(QStringLiteral("支付失败")));
  // The toast stays up once the call is over.
  QTest::qWait(100);
  EXPECT_EQ(LoadingOverlay::currentText(), "支付失败");
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  EXPECT_FALSE(page->isPolling());
}

TEST_F(PurchasePageTest, PaidOrderClosesTheDialogAndReloadsTheOffersQuietly) {
  for (const qint64 paid : {2, 4}) {
    orderState = 1;
    open();
    QrPaymentDialog* dialog = payWithSecondChannel();
    ASSERT_TRUE(dialog) << paid;
    EXPECT_EQ(dialog->qrCode()->text(), "weixin://wxpay/bizpayurl?pr=fake57");
    // What a wallet scanning the dialog reads.
    EXPECT_EQ(decodeQrCode(dialog->qrCode()->grab().toImage()), "weixin://wxpay/bizpayurl?pr=fake57");
    EXPECT_TRUE(page->isPolling());

    // Any other state keeps the dialog up and the poll going.
    ASSERT_TRUE(waitForRequests(kOrderState, 3)) << paid;
    EXPECT_TRUE(openDialogContent<QrPaymentDialog>());
    const int listsBefore = int(fake.requestsTo(kPayList).size());

    orderState = paid;
    ASSERT_TRUE(waitForToast(QStringLiteral("支付成功"))) << paid;
    EXPECT_FALSE(openDialogContent<QrPaymentDialog>());
    EXPECT_FALSE(page->isPolling());
    ASSERT_TRUE(waitForRequests(kPayList, listsBefore + 1)) << paid;
    // Reloaded without the overlay: the toast is still what is shown.
    QTest::qWait(50);
    EXPECT_EQ(LoadingOverlay::currentText(), "支付成功");
    const int asked = int(fake.requestsTo(kOrderState).size());
    QTest::qWait(kPollMs * 4);
    EXPECT_EQ(fake.requestsTo(kOrderState).size(), asked) << paid;
    fake.clearRequests();
  }
}

TEST_F(PurchasePageTest, FailedOrderClosesTheDialogWithoutReloading) {
  open();
  ASSERT_TRUE(payWithSecondChannel());
  const int lists = int(fake.requestsTo(kPayList).size());
  orderState = 3;
  ASSERT_TRUE(waitForToast(QStringLiteral("支付失败")));
  EXPECT_FALSE(openDialogContent<QrPaymentDialog>());
  EXPECT_FALSE(page->isPolling());
  QTest::qWait(kPollMs * 4);
  EXPECT_EQ(fake.requestsTo(kPayList).size(), lists);
}

TEST_F(PurchasePageTest, ClosingTheDialogStopsThePoll) {
  open();
  QrPaymentDialog* dialog = payWithSecondChannel();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(waitForRequests(kOrderState, 2));
  tap(dialog->closeButton());
  EXPECT_FALSE(openDialogContent<QrPaymentDialog>());
  EXPECT_FALSE(page->isPolling());
  // A request already under way may still come in; after it nothing more is asked, and a late paid
  // answer closes and toasts nothing.
  orderState = 4;
  QTest::qWait(kPollMs * 2);
  const int asked = int(fake.requestsTo(kOrderState).size());
  QTest::qWait(kPollMs * 5);
  EXPECT_EQ(fake.requestsTo(kOrderState).size(), asked);
  EXPECT_NE(LoadingOverlay::currentText(), "支付成功");
}

TEST_F(PurchasePageTest, ThePaymentDialogClosesWithItsPage) {
  open();
  ASSERT_TRUE(payWithSecondChannel());
  ASSERT_TRUE(waitForRequests(kOrderState, 1));
  // The main frame drops the page (for example back to the home tab after a forced sign-out).
  page.reset();
  EXPECT_FALSE(openDialogContent<QrPaymentDialog>());
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  QTest::qWait(kPollMs * 2);
  const int asked = int(fake.requestsTo(kOrderState).size());
  QTest::qWait(kPollMs * 4);
  EXPECT_EQ(fake.requestsTo(kOrderState).size(), asked);
}

TEST_F(PurchasePageTest, FailingOrderStateRequestsAreIgnored) {
  fake.setReply(QStringLiteral("/api/payapi/orderstate/*"), FakeReply::withStatus(500));
  open();
  ASSERT_TRUE(payWithSecondChannel());
  ASSERT_TRUE(waitForRequests(kOrderState, 3));
  EXPECT_TRUE(openDialogContent<QrPaymentDialog>());
  EXPECT_TRUE(page->isPolling());
  EXPECT_NE(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Error);
}

TEST_F(PurchasePageTest, ReloadEventRefetchesOnlyWhenNoOffersAreShown) {
  fake.setReply(kPayList, FakeReply::envelope(payListJson({})));
  PurchasePage& p = *(page = std::make_unique<PurchasePage>(PurchasePage::Options{kPollMs}, &hostWindow()));
  ASSERT_TRUE(waitForRequests(kPayList));
  QTest::qWait(50);
  EXPECT_EQ(p.cardCount(), 0);

  fake.resetReplies();
  eventBus.emit(Events::refreshRechargeList);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.cardCount() == 2; }, 5000));
  EXPECT_EQ(fake.requestsTo(kPayList).size(), 2);

  eventBus.emit(Events::refreshRechargeList);
  QTest::qWait(100);
  EXPECT_EQ(fake.requestsTo(kPayList).size(), 2);

  // Gone with the page: the event reaches no page that is no more.
  page.reset();
  eventBus.emit(Events::refreshRechargeList);
  QTest::qWait(100);
  EXPECT_EQ(fake.requestsTo(kPayList).size(), 2);
}

// --- the QR code ---

// The matrix drawn as a scanner would see it: 4 pixels a module, inside the standard 4-module quiet zone.
QImage render(const QrMatrix& m) {
  constexpr int kModule = 4;
  constexpr int kQuiet = 4;
  QImage image((m.size + 2 * kQuiet) * kModule, (m.size + 2 * kQuiet) * kModule, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < m.size; ++y)
    for (int x = 0; x < m.size; ++x)
      if (m.dark(x, y))
        for (int dy = 0; dy < kModule; ++dy)
          for (int dx = 0; dx < kModule; ++dx)
            image.setPixel((kQuiet + x) * kModule + dx, (kQuiet + y) * kModule + dy, qRgb(0, 0, 0));
  return image;
}

TEST(QrCodeTest, ADecoderReadsBackTheExactPaymentContent) {
  const QList<QString> texts = {
      QStringLiteral("weixin://wxpay/bizpayurl?pr=fake57"),
      QStringLiteral("https://qr.alipay.com/bax03431ljhokirwl38f00a7"),
      QStringLiteral("支付宝"),
      QStringLiteral("https://pay.example.com/订单?id=57&名称=游戏+影音会员&price=￥25"),
      QString(400, QLatin1Char('x')),
  };
  for (const QString& text : texts) {
    const QrMatrix m = QrMatrix::encode(text);
    ASSERT_FALSE(m.isEmpty()) << text.toStdString();
    EXPECT_EQ((m.size - 21) % 4, 0) << text.toStdString();  // a whole QR version
    // The bytes a scanner reads are the UTF-8 of the text, nothing added or converted.
    EXPECT_EQ(decodeQrCode(render(m)), text.toUtf8()) << text.toStdString();
  }
}

TEST(QrCodeTest, PaintsEveryModuleInWholePixelsWithAQuietMargin) {
  QrCodeWidget widget(QStringLiteral("weixin://wxpay/bizpayurl?pr=fake57"));
  widget.resize(200, 200);
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QrMatrix& m = widget.matrix();
  const int module = (200 - 2 * QrCodeWidget::kMargin) / m.size;
  ASSERT_GE(module, 1);
  const int origin = (200 - module * m.size) / 2;
  EXPECT_GE(origin, QrCodeWidget::kMargin);
  for (int y = 0; y < m.size; ++y)
    for (int x = 0; x < m.size; ++x) {
      const QRgb pixel = image.pixel(origin + x * module + module / 2, origin + y * module + module / 2);
      ASSERT_EQ(qGray(pixel) < 128, m.dark(x, y)) << x << "," << y;
    }
  for (int i = 0; i < 200; ++i) EXPECT_EQ(image.pixel(i, origin - 1), qRgb(255, 255, 255));
}

}  // namespace
