// The account page and the recharge-record page against the fake service, with the fake daemon behind
// the method channel for the logout.
#include <QDateTime>
#include <limits>

#include "core/viewmodel/mine_page_vm.h"
#include "support/screenshots.h"
#include "ui/pages/mine_page.h"
#include "ui/pages/purchase/link_label.h"
#include "ui/pages/recharge_record_page.h"
#include "ui/purchase/purchase_test_support.h"

using namespace purchase_test;

namespace {

const QString kDevices = QStringLiteral("/api/app/base/device_list");
const QString kRemove = QStringLiteral("/api/app/client/remove_device");
const QString kGuest = QStringLiteral("/api/app/auth/login_guest");
const QString kRecords = QStringLiteral("/api/app/client/pay_record");
constexpr qint64 kNowMs = 1'800'000'000'000;

Json device(qint64 id, const QString& name, const QString& macId) {
  return Json{{"devId", id},       {"devName", name.toStdString()},
              {"ostype", 4},       {"macId", macId.toStdString()},
              {"appVer", "1.0.0"}, {"isonline", 1}};
}

class MinePageTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    fake.setData(
        kDevices,
        Json{{"devices", Json::array({device(11, QStringLiteral("MacBookPro18,3"), QStringLiteral("other")),
                                      device(21, QStringLiteral("TestBook1,1"), kMacId)})}});
  }
  void TearDown() override {
    page.reset();
    ServiceFixture::TearDown();
  }

  MinePage& open(bool waitForDevices = true) {
    MinePage::Options options;
    options.nowMs = [] { return kNowMs; };
    page = std::make_unique<MinePage>(options, &hostWindow());
    page->resize(622, 580);
    page->show();
    if (waitForDevices) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return rows().size() == 2; }, 5000));
    }
    return *page;
  }
  QList<QWidget*> rows() const { return page->findChildren<QWidget*>(QStringLiteral("deviceRow")); }
  QWidget* row(int i) const { return rows().value(i); }
  static QString text(const QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
  }

  home_test::FakeDaemon daemon;
  std::unique_ptr<MinePage> page;
};

TEST(MinePageTime, RemainingTimeShowsOnlyTheLargestWholeUnit) {
  struct Case {
    std::optional<qint64> secondsAhead;
    const char* text;
  };
  const qint64 now = kNowMs;
  for (const Case& c :
       {Case{90000, "1天"}, Case{3000, "50分钟"}, Case{61, "1分钟"}, Case{60, "0分钟"}, Case{3599, "59分钟"},
        Case{86399, "23小时"}, Case{47 * 3600, "1天"}, Case{-5, "0分钟"}, Case{std::nullopt, "0分钟"}}) {
    const std::optional<qint64> expiry =
        c.secondsAhead ? std::optional<qint64>(now / 1000 + *c.secondsAhead) : std::nullopt;
    EXPECT_EQ(MinePage::_calculationTime(expiry, now), QString::fromUtf8(c.text))
        << (c.secondsAhead ? *c.secondsAhead : -1);
  }
  // Expiries whose milliseconds do not fit 64 bits saturate instead of wrapping around.
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  EXPECT_EQ(MinePage::_calculationTime(kMax, now), QString::number((kMax - now) / 86400000) + "天");
  EXPECT_EQ(MinePage::_calculationTime(std::numeric_limits<qint64>::min(), now), "0分钟");
}

TEST_F(MinePageTest, ShowsTheAccountAndMarksThisComputersDevice) {
  UserInfoEntity user = member();
  user.vipExpire = kNowMs / 1000 + 90000;
  SpUtil::instance().setUserInfo(user);
  MinePage& p = open(false);
  // The entry overlay stays up until the device list is in.
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  EXPECT_EQ(LoadingOverlay::currentText(), "加载中...");
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 2; }, 5000));
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);

  EXPECT_EQ(text(&p, "userName"), "user@example.com");
  EXPECT_EQ(text(&p, "userId"), "ID:1001");
  EXPECT_EQ(text(&p, "memberLevel"), "游戏+影音会员");
  EXPECT_EQ(text(&p, "remainingTime"), "剩余时长：1天");
  EXPECT_EQ(fake.requestsTo(kDevices).first().json()["userName"], "user@example.com");

  EXPECT_EQ(text(row(0), "deviceName"), "MacBookPro18,3");
  EXPECT_EQ(row(0)->findChild<QLabel*>(QStringLiteral("ownDeviceTag"))->width(), 0);
  EXPECT_EQ(row(1)->findChild<QLabel*>(QStringLiteral("ownDeviceTag"))->width(), 58);
  EXPECT_EQ(text(row(0), "deviceAction"), "下线");
}

// Long device names end in "…" inside the page: every row keeps its "下线" in view, this computer's tag right
// after its name, and the list no wider than the page.
TEST_F(MinePageTest, LongDeviceNamesEndInAnEllipsisAndKeepTheRowsActions) {
  const QString own = QStringLiteral(
      "张三的工作笔记本电脑（研发部三楼东侧会议室旁边那台，编号二零二三零零一，借给实习生使用中）");
  const QString other = QStringLiteral(
      "MacBook-Pro-of-Alexandra-Konstantinopoulou-Engineering-Team-Berlin-Office-Third-Floor-Window-Seat");
  fake.setData(
      kDevices,
      Json{{"devices", Json::array({device(11, other, QStringLiteral("other")), device(21, own, kMacId),
                                    device(31, QStringLiteral("iPhone"), QStringLiteral("x"))})}});
  SpUtil::instance().setUserInfo(member());
  open(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 3; }, 5000));
  QCoreApplication::processEvents();
  test_support::saveShot(page.get(), QStringLiteral("mine_long_device_names"));
  const QStringList names = {other, own, QStringLiteral("iPhone")};
  for (int i = 0; i < names.size(); ++i) {
    const QString& full = names[i];
    SCOPED_TRACE(full.toStdString());
    QWidget* r = row(i);
    auto* name = r->findChild<QLabel*>(QStringLiteral("deviceName"));
    EXPECT_EQ(name->toolTip(), full);
    auto* tag = r->findChild<QLabel*>(QStringLiteral("ownDeviceTag"));
    auto* action = r->findChild<QLabel*>(QStringLiteral("deviceAction"));
    EXPECT_LE(r->mapTo(page.get(), QPoint(r->width(), 0)).x(), page->width());
    EXPECT_LE(action->geometry().right(), r->width() - 1) << "下线 is pushed out of its row";
    EXPECT_LE(name->geometry().right(), tag->geometry().left());
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->contentsRect().width());
    if (full == QLatin1String("iPhone")) {
      EXPECT_EQ(name->text(), full);
    } else {
      EXPECT_TRUE(name->text().endsWith(QStringLiteral("…"))) << name->text().toStdString();
    }
    if (full == own) {
      EXPECT_EQ(tag->width(), 58);
      EXPECT_LE(tag->geometry().right(), action->geometry().left());
    }
  }
}

TEST_F(MinePageTest, EntryOverlayComesDownWhenTheDeviceListBringsNothing) {
  fake.setReply(kDevices, FakeReply::envelope(nullptr));
  open(false);
  ASSERT_TRUE(waitForRequests(kDevices));
  EXPECT_TRUE(
      QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::None; }, 5000));
}

TEST_F(MinePageTest, RemovingAnotherDeviceTakesItsRowAwayOnceAccepted) {
  open();
  fake.setReply(kRemove, FakeReply::stall(std::chrono::milliseconds(200)));
  tap(row(0)->findChild<LinkLabel*>(QStringLiteral("deviceAction")));
  ASSERT_EQ(openAlerts(), QStringList{"移除设备|MacBookPro18,3"});
  Dialogs::openDialogs().first()->close(DialogResult::Ok);
  ASSERT_TRUE(waitForRequests(kRemove));
  EXPECT_EQ(fake.requestsTo(kRemove).first().json(), Json({{"devId", 11}}));
  EXPECT_EQ(rows().size(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 1; }, 5000));
  EXPECT_EQ(text(row(0), "deviceName"), "TestBook1,1");

  // Cancelling removes nothing; a refused removal is toasted and keeps the row.
  fake.setReply(kRemove, FakeReply::serviceError(300, QStringLiteral("移除失败")));
  MinePageVM::Device other = std::make_shared<DeviceInfoEntity>();
  other->devId = 99;
  other->devName = QStringLiteral("Phone");
  page->viewModel()->devices.append(other);
  page->_showKickDialog(other);
  Dialogs::openDialogs().first()->close(DialogResult::Cancel);
  QTest::qWait(50);
  EXPECT_EQ(fake.requestsTo(kRemove).size(), 1);
  page->_showKickDialog(other);
  Dialogs::openDialogs().first()->close(DialogResult::Ok);
  EXPECT_TRUE(waitForToast(QStringLiteral("移除失败")));
  EXPECT_EQ(page->viewModel()->devices.size(), 2);
}

TEST_F(MinePageTest, LogoutTakesThisComputerOffAndSignsInAsGuest) {
  for (const int processCode : {2, 0}) {
    SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("token-1"));
    SpUtil::instance().setPassword(QStringLiteral("secret"));
    SpUtil::instance().setUserInfo(member());
    daemon.state = processCode;
    daemon.calls.clear();
    fake.clearRequests();
    open();
    EventRecorder logout(Events::logout);
    EventRecorder refresh(Events::refreshRechargeList);
    int stopsAtRemoval = -1;
    auto stopsSeen = [&] { return daemon.count(QStringLiteral("stop")); };

    // The own row's action opens the logout dialog.
    tap(row(1)->findChild<LinkLabel*>(QStringLiteral("deviceAction")));
    ASSERT_EQ(openAlerts(), QStringList{"提示|确定退出登录"});
    Dialogs::openDialogs().first()->close(DialogResult::Ok);
    ASSERT_TRUE(waitForRequests(kRemove)) << processCode;
    stopsAtRemoval = stopsSeen();
    EXPECT_EQ(fake.requestsTo(kRemove).first().json(), Json({{"devId", 21}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.count() == 1; }, 5000)) << processCode;

    EXPECT_EQ(stopsAtRemoval, processCode == 2 ? 1 : 0);
    ASSERT_EQ(logout.count(), 1);
    EXPECT_LT(logout.order[0], refresh.order[0]);
    EXPECT_EQ(std::any_cast<UserInfoEntity>(logout.arguments[0]).userName, "guest9001");
    EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "token-guest");
    EXPECT_EQ(SpUtil::instance().getUserInfo()->isGuest, 1);
    EXPECT_TRUE(SpUtil::instance().getPassword().isEmpty());
    // The page stays with the guest in its model; the device rows stay as they were.
    EXPECT_EQ(page->viewModel()->userInfo->userName, "guest9001");
    EXPECT_EQ(rows().size(), 2);
    page.reset();
  }
}

// Once confirmed, the logout runs to its end whatever the user does next: the wait for the connection's
// state is covered by the overlay, and leaving the page (its model disposed) stops nothing.
TEST_F(MinePageTest, ConfirmedLogoutFinishesAfterThePageHasGone) {
  open();
  fake.setReply(kGuest, FakeReply::stall(std::chrono::milliseconds(300)));
  EventRecorder logout(Events::logout);
  EventRecorder refresh(Events::refreshRechargeList);
  page->_showLogoutDialog();
  Dialogs::openDialogs().first()->close(DialogResult::Ok);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  EXPECT_TRUE(LoadingOverlay::blocksInput());
  page.reset();

  ASSERT_TRUE(waitForRequests(kRemove));
  // The removal's end does not take the overlay down under the guest login that follows it.
  ASSERT_TRUE(waitForRequests(kGuest));
  QTest::qWait(50);
  EXPECT_EQ(refresh.count(), 0);
  EXPECT_TRUE(LoadingOverlay::blocksInput());
  ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.count() == 1; }, 5000));
  EXPECT_EQ(fake.requestsTo(kGuest).size(), 1);
  ASSERT_EQ(logout.count(), 1);
  EXPECT_EQ(std::any_cast<UserInfoEntity>(logout.arguments[0]).userName, "guest9001");
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "token-guest");
  EXPECT_EQ(SpUtil::instance().getUserInfo()->isGuest, 1);
  EXPECT_TRUE(SpUtil::instance().getPassword().isEmpty());
}

TEST_F(MinePageTest, LogoutWithoutThisComputerAmongTheDevicesChangesNothing) {
  fake.setData(kDevices,
               Json{{"devices", Json::array({device(11, QStringLiteral("A"), QStringLiteral("x")),
                                             device(12, QStringLiteral("B"), QStringLiteral("y"))})}});
  open();
  EventRecorder logout(Events::logout);
  page->_showLogoutDialog();
  Dialogs::openDialogs().first()->close(DialogResult::Ok);
  QTest::qWait(150);
  EXPECT_TRUE(fake.requestsTo(kRemove).isEmpty());
  EXPECT_TRUE(fake.requestsTo(kGuest).isEmpty());
  EXPECT_EQ(daemon.count(QStringLiteral("queryProcessCode")), 0);
  EXPECT_EQ(logout.count(), 0);
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "token-1");
  EXPECT_EQ(SpUtil::instance().getPassword(), "secret");
}

TEST_F(MinePageTest, FailedRemovalOfThisComputerKeepsTheLogin) {
  fake.setReply(kRemove, FakeReply::serviceError(300, QStringLiteral("移除失败")));
  open();
  page->_showLogoutDialog();
  Dialogs::openDialogs().first()->close(DialogResult::Ok);
  EXPECT_TRUE(waitForToast(QStringLiteral("移除失败")));
  EXPECT_TRUE(fake.requestsTo(kGuest).isEmpty());
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "token-1");
  EXPECT_EQ(SpUtil::instance().getPassword(), "secret");
}

TEST_F(MinePageTest, GuestRowsShowNoActionTextYetStillReactToTaps) {
  // The rows follow the refreshed user, not the stored one.
  Json guest = fake.fixtureData(QStringLiteral("/api/app/client/sync_userinfo"));
  guest["isGuest"] = 1;
  fake.setData(QStringLiteral("/api/app/client/sync_userinfo"), guest);
  open();
  for (QWidget* r : rows()) EXPECT_EQ(text(r, "deviceAction"), "");
  tap(row(0)->findChild<LinkLabel*>(QStringLiteral("deviceAction")));
  EXPECT_EQ(openAlerts(), QStringList{"移除设备|MacBookPro18,3"});
  closeAllDialogs();
  tap(row(1)->findChild<LinkLabel*>(QStringLiteral("deviceAction")));
  EXPECT_EQ(openAlerts(), QStringList{"提示|确定退出登录"});
}

TEST_F(MinePageTest, RenewAsksTheFrameForThePurchaseTab) {
  open();
  EventRecorder purchase(Events::goPurchasePage);
  tap(page->findChild<LinkLabel*>(QStringLiteral("renewButton")));
  EXPECT_EQ(purchase.count(), 1);
}

// --- recharge records ---

class RechargeRecordPageTest : public ServiceFixture {};

TEST(RechargeRecordAmount, ShortestDecimalWithATrailingZeroWhenWhole) {
  EXPECT_EQ(RechargeRecordPage::amountText(30), "30.0");
  EXPECT_EQ(RechargeRecordPage::amountText(19.9), "19.9");
  EXPECT_EQ(RechargeRecordPage::amountText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(RechargeRecordPage::amountText(1000000), "1000000.0");
  EXPECT_EQ(RechargeRecordPage::amountText(0), "0.0");
}

TEST_F(RechargeRecordPageTest, ListsTheRecordsInTheServicesOrder) {
  Json records = Json::array();
  Json first = fake.fixtureData(kRecords)["records"][0];
  records.push_back(first);
  Json second = first;
  second["orderNo"] = "2";
  second.erase("addTime");
  second["rmbPay"] = 30;
  records.push_back(second);
  fake.setData(kRecords, Json{{"records", records}});
  RechargeRecordPage page(&hostWindow());
  page.resize(622, 580);
  page.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.records().size() == 2; }, 5000));
  EXPECT_TRUE(fake.requestsTo(kRecords).first().body.isEmpty());
  EXPECT_EQ(labelTexts(&page, QStringLiteral("orderNo")),
            QStringList({"订单号：20240101000057", "订单号：2"}));
  EXPECT_EQ(labelTexts(&page, QStringLiteral("addTime")), QStringList({"2024-01-01 12:00:00", ""}));
  EXPECT_EQ(labelTexts(&page, QStringLiteral("offer")),
            QStringList({"游戏+影音会员1个月", "游戏+影音会员1个月"}));
  EXPECT_EQ(labelTexts(&page, QStringLiteral("amount")), QStringList({"￥19.9", "￥30.0"}));
}

TEST_F(RechargeRecordPageTest, FailedOrUnreadableAnswerIsToastedAndTheListStaysEmpty) {
  struct Case {
    const char* name;
    FakeReply reply;
    QString toast;
  };
  const QList<Case> cases = {
      {"service error", FakeReply::serviceError(300, QStringLiteral("查询失败")), QStringLiteral("查询失败")},
      {"no records key", FakeReply::envelope(Json::object()), QStringLiteral("未知错误")},
  };
  for (const Case& c : cases) {
    fake.setReply(kRecords, c.reply);
    LoadingOverlay::dismiss();
    RechargeRecordPage page(&hostWindow());
    EXPECT_TRUE(waitForToast(c.toast)) << c.name;
    EXPECT_TRUE(page.records().isEmpty()) << c.name;
    EXPECT_TRUE(labelTexts(&page, QStringLiteral("orderNo")).isEmpty()) << c.name;
  }
}

}  // namespace
