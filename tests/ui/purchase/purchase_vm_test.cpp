// PurchasePageVM and MinePageVM against the fake service: the real HTTP client, runner and API service.
#include "core/api/api_exception.h"
#include "core/viewmodel/mine_page_vm.h"
#include "core/viewmodel/purchase_page_vm.h"
#include "ui/purchase/purchase_test_support.h"

using namespace purchase_test;

namespace {

const QString kPayList = QStringLiteral("/api/app/client/pay_list");
const QString kDevices = QStringLiteral("/api/app/base/device_list");
const QString kRemove = QStringLiteral("/api/app/client/remove_device");
const QString kSync = QStringLiteral("/api/app/client/sync_userinfo");

QList<qint64> payIds(const QList<PayItemEntity>& items) {
  QList<qint64> out;
  for (const auto& item : items) out.append(item.payId.value_or(-1));
  return out;
}

struct Outcome {
  int successes = 0;
  QList<qint64> errors;
  int noAnswers = 0;
  std::function<void()> success() {
    return [this] { ++successes; };
  }
  std::function<void(const ApiException&)> error() {
    return [this](const ApiException& e) { errors.append(e.code); };
  }
  std::function<void()> noAnswer() {
    return [this] { ++noAnswers; };
  }
  int total() const { return successes + int(errors.size()) + noAnswers; }
};

class PurchaseVMTest : public ServiceFixture {
 protected:
  bool settle(const Outcome& o, int calls = 1) {
    return QTest::qWaitFor([&] { return o.total() >= calls; }, 5000);
  }
};

TEST_F(PurchaseVMTest, OffersAlternateByLevelAndOtherLevelsAreDropped) {
  struct Case {
    const char* name;
    QList<std::pair<qint64, qint64>> served;  // payId, vipLevel (-1: no level)
    QList<qint64> shown;
  };
  const QList<Case> cases = {
      {"three full, two video", {{1, 1}, {2, 1}, {3, 1}, {11, 0}, {12, 0}}, {1, 11, 2, 12, 3}},
      {"one full, three video", {{11, 0}, {1, 1}, {12, 0}, {13, 0}}, {1, 11, 12, 13}},
      {"video only", {{11, 0}, {12, 0}}, {11, 12}},
      {"full only", {{1, 1}, {2, 1}}, {1, 2}},
      {"other levels dropped", {{1, 1}, {5, 2}, {6, -1}, {11, 0}}, {1, 11}},
  };
  for (const Case& c : cases) {
    QList<PayItemEntity> items;
    for (const auto& [id, level] : c.served) {
      PayItemEntity item = offer(id, level);
      if (level < 0) item.vipLevel.reset();
      items.append(item);
    }
    fake.setData(kPayList, payListJson(items, 3));
    PurchasePageVM vm;
    int notifications = 0;
    vm.addListener([&] { ++notifications; });
    Outcome o;
    vm.getPayList(o.success(), o.error());
    ASSERT_TRUE(settle(o)) << c.name;
    EXPECT_EQ(o.successes, 1) << c.name;
    EXPECT_EQ(notifications, 1) << c.name;
    EXPECT_EQ(payIds(vm.payItems), c.shown) << c.name;
    EXPECT_EQ(vm.payTypes.size(), 3) << c.name;
  }
}

TEST_F(PurchaseVMTest, RefreshReplacesTheListsWithoutNotifyingAndKeepsTheChoice) {
  PurchasePageVM vm;
  Outcome first;
  vm.getPayList(first.success(), first.error());
  ASSERT_TRUE(settle(first));
  vm.setSelectedIndex(1);

  fake.setData(kPayList, payListJson({offer(9, 1)}, 1));
  int notifications = 0;
  vm.addListener([&] { ++notifications; });
  Outcome o;
  vm.refresh(false, o.success(), o.error());
  ASSERT_TRUE(settle(o));
  EXPECT_EQ(o.successes, 1);
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(payIds(vm.payItems), QList<qint64>{9});
  EXPECT_EQ(vm.payTypes.size(), 1);
  EXPECT_EQ(vm.selectedIndex(), 1);
}

TEST_F(PurchaseVMTest, AnswerWithoutDataChangesNothingAndCallsNobody) {
  PurchasePageVM vm;
  Outcome first;
  vm.getPayList(first.success(), first.error());
  ASSERT_TRUE(settle(first));
  const auto before = payIds(vm.payItems);

  fake.setReply(kPayList, FakeReply::envelope(nullptr));
  Outcome o;
  vm.refresh(true, o.success(), o.error());
  ASSERT_TRUE(waitForRequests(kPayList, 2));
  QTest::qWait(150);
  EXPECT_EQ(o.total(), 0);
  EXPECT_EQ(payIds(vm.payItems), before);
  EXPECT_EQ(vm.payTypes.size(), 2);
  // The overlay the refresh asked for is down again.
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
}

TEST_F(PurchaseVMTest, MissingListFailsWithCodeMinusOneAfterWhatWasDone) {
  PurchasePageVM vm;
  Outcome first;
  vm.getPayList(first.success(), first.error());
  ASSERT_TRUE(settle(first));

  // Channels but no offers: the refresh emptied both lists and appended the channels before failing.
  Json answer = payListJson({}, 1);
  answer.erase("payItems");
  fake.setData(kPayList, answer);
  Outcome o;
  vm.refresh(false, o.success(), o.error());
  ASSERT_TRUE(settle(o));
  EXPECT_EQ(o.errors, QList<qint64>{-1});
  EXPECT_TRUE(vm.payItems.isEmpty());
  EXPECT_EQ(vm.payTypes.size(), 1);
}

TEST_F(PurchaseVMTest, DisposedModelStillFillsButCallsNobody) {
  PurchasePageVM vm;
  Outcome o;
  fake.setReply(kPayList, FakeReply::stall(std::chrono::milliseconds(100)));
  vm.getPayList(o.success(), o.error());
  vm.dispose();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.payItems.isEmpty(); }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(o.total(), 0);

  fake.setReply(kPayList, FakeReply::serviceError(300, QStringLiteral("坏了")));
  vm.getPayList(o.success(), o.error());
  ASSERT_TRUE(waitForRequests(kPayList, 2));
  QTest::qWait(100);
  EXPECT_EQ(o.total(), 0);
}

TEST_F(PurchaseVMTest, SettingTheSameIndexStillNotifies) {
  PurchasePageVM vm;
  int notifications = 0;
  vm.addListener([&] { ++notifications; });
  vm.setSelectedIndex(-1);
  vm.setSelectedIndex(2);
  vm.setSelectedIndex(2);
  EXPECT_EQ(notifications, 3);
  EXPECT_EQ(vm.selectedIndex(), 2);
}

TEST_F(PurchaseVMTest, ModelKeepsTheUserStoredAtCreation) {
  SpUtil::instance().removeUserInfo();
  PurchasePageVM none;
  EXPECT_FALSE(none.userInfo());
  SpUtil::instance().setUserInfo(member(1));
  PurchasePageVM guest;
  SpUtil::instance().setUserInfo(member(0));
  ASSERT_TRUE(guest.userInfo());
  EXPECT_EQ(guest.userInfo()->isGuest, 1);
}

// --- MinePageVM ---

TEST_F(PurchaseVMTest, UserRefreshStoresAndAnnouncesTheUser) {
  SpUtil::instance().setUserInfo(member());
  Json user = fake.fixtureData(kSync);
  user["userName"] = "renamed@example.com";
  fake.setData(kSync, user);
  MinePageVM vm;
  EventRecorder announced(Events::userInfo);
  int notifications = 0;
  vm.addListener([&] { ++notifications; });
  Outcome o;
  vm.getUserInfo(o.success(), o.error(), o.noAnswer());
  ASSERT_TRUE(settle(o));
  EXPECT_EQ(o.successes, 1);
  EXPECT_EQ(notifications, 0);
  ASSERT_TRUE(vm.userInfo);
  EXPECT_EQ(vm.userInfo->userName, "renamed@example.com");
  ASSERT_EQ(announced.count(), 1);
  EXPECT_EQ(std::any_cast<UserInfoEntity>(announced.arguments[0]).userName, "renamed@example.com");
  EXPECT_EQ(SpUtil::instance().getUserInfo()->userName, "renamed@example.com");

  // An answer without data still succeeds and keeps the user.
  fake.setReply(kSync, FakeReply::envelope(nullptr));
  Outcome empty;
  vm.getUserInfo(empty.success(), empty.error(), empty.noAnswer());
  ASSERT_TRUE(settle(empty));
  EXPECT_EQ(empty.successes, 1);
  EXPECT_EQ(vm.userInfo->userName, "renamed@example.com");
  EXPECT_EQ(announced.count(), 1);
}

TEST_F(PurchaseVMTest, DeviceListAppendsAndTellsWhenNothingCame) {
  MinePageVM vm;
  int notifications = 0;
  vm.addListener([&] { ++notifications; });
  Outcome o;
  vm.getDeviceList(QStringLiteral("user@example.com"), o.success(), o.error(), o.noAnswer());
  vm.getDeviceList(QStringLiteral("user@example.com"), o.success(), o.error(), o.noAnswer());
  ASSERT_TRUE(settle(o, 2));
  EXPECT_EQ(o.successes, 2);
  EXPECT_EQ(notifications, 2);
  EXPECT_EQ(vm.devices.size(), 4);  // no clearing: each device twice
  EXPECT_EQ(fake.requestsTo(kDevices).first().json()["userName"], "user@example.com");

  fake.setReply(kDevices, FakeReply::envelope(nullptr));
  Outcome empty;
  vm.getDeviceList(std::nullopt, empty.success(), empty.error(), empty.noAnswer());
  ASSERT_TRUE(settle(empty));
  EXPECT_EQ(empty.noAnswers, 1);
  EXPECT_EQ(empty.successes, 0);
  EXPECT_TRUE(fake.requestsTo(kDevices).last().json()["userName"].is_null());

  // A list without "devices" fails like any unreadable answer.
  fake.setReply(kDevices, FakeReply::envelope(Json::object()));
  Outcome missing;
  vm.getDeviceList(std::nullopt, missing.success(), missing.error(), missing.noAnswer());
  ASSERT_TRUE(settle(missing));
  EXPECT_EQ(missing.errors, QList<qint64>{-1});
  EXPECT_EQ(vm.devices.size(), 4);
}

TEST_F(PurchaseVMTest, RemovingAnotherDeviceTakesOutThatRecordOnceAccepted) {
  MinePageVM vm;
  Outcome listed;
  vm.getDeviceList(QStringLiteral("u"), listed.success(), listed.error());
  vm.getDeviceList(QStringLiteral("u"), listed.success(), listed.error());
  ASSERT_TRUE(settle(listed, 2));
  ASSERT_EQ(vm.devices.size(), 4);
  // The second copy of the first device: equal to the first, but not the same record.
  const MinePageVM::Device target = vm.devices[2];
  ASSERT_EQ(*target, *vm.devices[0]);

  fake.setReply(kRemove, FakeReply::stall(std::chrono::milliseconds(200)));
  int notifications = 0;
  vm.addListener([&] { ++notifications; });
  Outcome o;
  vm.removeDevice(target, false, o.success(), o.error());
  ASSERT_TRUE(waitForRequests(kRemove));
  EXPECT_EQ(fake.requestsTo(kRemove).first().json(), Json({{"devId", 11}}));
  EXPECT_EQ(vm.devices.size(), 4);  // not before the service accepted
  ASSERT_TRUE(settle(o));
  EXPECT_EQ(o.successes, 1);
  EXPECT_EQ(notifications, 1);
  ASSERT_EQ(vm.devices.size(), 3);
  EXPECT_FALSE(vm.devices.contains(target));
  EXPECT_EQ(vm.devices[2]->devId, 12);

  // This computer's own device stays in the list.
  fake.resetReplies();
  Outcome self;
  vm.removeDevice(vm.devices[0], true, self.success(), self.error());
  ASSERT_TRUE(settle(self));
  EXPECT_EQ(self.successes, 1);
  EXPECT_EQ(vm.devices.size(), 3);
}

TEST_F(PurchaseVMTest, FailedRemovalReachesTheCallerUnlessDisposed) {
  MinePageVM vm;
  auto device = std::make_shared<DeviceInfoEntity>();
  device->devId = 5;
  vm.devices.append(device);
  fake.setReply(kRemove, FakeReply::serviceError(300, QStringLiteral("不行")));
  Outcome o;
  vm.removeDevice(device, false, o.success(), o.error());
  ASSERT_TRUE(settle(o));
  EXPECT_EQ(o.errors, QList<qint64>{300});
  EXPECT_EQ(vm.devices.size(), 1);

  fake.resetReplies();
  Outcome late;
  vm.removeDevice(device, false, late.success(), late.error());
  vm.dispose();
  ASSERT_TRUE(waitForRequests(kRemove, 2));
  QTest::qWait(100);
  EXPECT_EQ(late.total(), 0);
  EXPECT_EQ(vm.devices.size(), 1);
}

TEST_F(PurchaseVMTest, GuestLoginAnnouncesTheGuestAfterTokenAndUserAreStored) {
  MinePageVM vm;
  QString tokenSeen;
  std::optional<UserInfoEntity> storedSeen;
  std::optional<UserInfoEntity> argument;
  auto listener = eventBus.on(Events::logout, [&](const std::any& a) {
    tokenSeen = SpUtil::instance().getString(QStringLiteral("token"));
    storedSeen = SpUtil::instance().getUserInfo();
    argument = std::any_cast<UserInfoEntity>(a);
  });
  Outcome o;
  vm.guestLogin(o.success(), o.error());
  ASSERT_TRUE(settle(o));
  eventBus.off(Events::logout, listener);
  EXPECT_EQ(o.successes, 1);
  EXPECT_EQ(tokenSeen, "token-guest");
  ASSERT_TRUE(storedSeen && argument && vm.userInfo);
  EXPECT_EQ(argument->userName, "guest9001");
  EXPECT_EQ(storedSeen->userName, "guest9001");
  EXPECT_EQ(vm.userInfo->isGuest, 1);
  // A guest has no password: the one stored (the member's) goes with the member's token and user.
  EXPECT_EQ(SpUtil::instance().getPassword(), "");
}

}  // namespace
