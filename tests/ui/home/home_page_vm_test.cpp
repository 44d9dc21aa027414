// HomePageVM against the fake service: the real HTTP client, runner and API service underneath.
#include <gtest/gtest.h>

#include <QTest>

#include "core/api/api_exception.h"
#include "core/common/event_bus.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/home_page_vm.h"
#include "ui/home/home_test_support.h"

using namespace home_test;

namespace {

UserInfoEntity member(qint64 vipSecond = 100) {
  UserInfoEntity user;
  user.userId = 7;
  user.userName = QStringLiteral("alice@example.com");
  user.vipLevel = 1;
  user.isGuest = 0;
  user.vipSecond = vipSecond;
  return user;
}

class HomePageVMTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    auto& sp = SpUtil::instance();
    sp.removeUserInfo();
    sp.setProxyMode(0);
    sp.putString(QStringLiteral("token"), QStringLiteral("token-1"));
    sp.setPassword(QStringLiteral("secret"));
  }
  void TearDown() override { LoadingOverlay::dismiss(); }
};

TEST_F(HomePageVMTest, FreshModelWithNothingStored) {
  HomePageVM vm;
  EXPECT_EQ(vm.proxyMode(), 0);
  EXPECT_FALSE(vm.userInfo().has_value());
  EXPECT_EQ(vm.durationStr(), "0");
  EXPECT_EQ(vm.durationUnit(), "分");
  EXPECT_FALSE(vm.isConnected());
  EXPECT_EQ(vm.countdownCount(), 0);
  EXPECT_FALSE(vm.selectNodeInfo().has_value());
  EXPECT_FALSE(vm.areaResult);
  EXPECT_TRUE(vm.pingList.isEmpty());
  EXPECT_TRUE(vm.gameOtherNodes.isEmpty());
}

TEST_F(HomePageVMTest, ReadsStoredUserAndModeOnce) {
  SpUtil::instance().setUserInfo(member());
  SpUtil::instance().setProxyMode(21);
  HomePageVM vm;
  SpUtil::instance().setProxyMode(1);
  EXPECT_EQ(vm.proxyMode(), 21);
  ASSERT_TRUE(vm.userInfo());
  EXPECT_EQ(vm.userInfo()->userName, "alice@example.com");
}

TEST_F(HomePageVMTest, EveryNotifyingSetterNotifiesOnceEvenWithTheSameValue) {
  HomePageVM vm;
  int notifications = 0;
  vm.addListener([&] { ++notifications; });
  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"durationStr", [&] { vm.setDurationStr(vm.durationStr()); }},
      {"durationUnit", [&] { vm.setDurationUnit(vm.durationUnit()); }},
      {"userInfo", [&] { vm.setUserInfo(vm.userInfo()); }},
      {"isConnected", [&] { vm.setIsConnected(vm.isConnected()); }},
      {"countdownCount", [&] { vm.setCountdownCount(vm.countdownCount()); }},
      {"proxyMode", [&] { vm.setProxyMode(vm.proxyMode()); }},
      {"selectNodeInfo", [&] { vm.setSelectNodeInfo(vm.selectNodeInfo()); }},
  };
  for (const auto& [name, set] : setters) {
    notifications = 0;
    set();
    EXPECT_EQ(notifications, 1) << name;
  }
  // A disposed model notifies nobody.
  vm.dispose();
  notifications = 0;
  vm.setIsConnected(true);
  EXPECT_EQ(notifications, 0);
}

TEST_F(HomePageVMTest, ReportPingSendsTheDaemonModeOfTheStoredMode) {
  struct Case {
    qint64 stored;
    qint64 sentMode;
  };
  for (const Case c : {Case{21, 2}, Case{20, 2}, Case{1, 1}, Case{0, 0}}) {
    SpUtil::instance().setProxyMode(c.stored);
    fake.clearRequests();
    HomePageVM vm;
    vm.reportPing(35, QString(), 7);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !fake.requestsTo("/api/app/client/report_ping").isEmpty(); }, 5000));
    const Json body = fake.requestsTo("/api/app/client/report_ping").first().json();
    EXPECT_EQ(body["nodeId"], 7) << c.stored;
    EXPECT_EQ(body["mill"], 35) << c.stored;
    EXPECT_EQ(body["dst"], "") << c.stored;  // empty text, not null
    EXPECT_EQ(body["mode"], c.sentMode) << c.stored;
  }
}

TEST_F(HomePageVMTest, FailedReportIsSilent) {
  fake.setReply("/api/app/client/report_ping", FakeReply::serviceError(300, QStringLiteral("坏了")));
  HomePageVM vm;
  vm.reportPing(1, QStringLiteral("1.2.3.4"), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestCount() > 0; }, 5000));
  QTest::qWait(100);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
}

TEST_F(HomePageVMTest, CheckUserStoresTheRemainingSecondsOfAStoredUser) {
  SpUtil::instance().setUserInfo(member(5));
  HomePageVM vm;
  std::optional<CheckUserEntity> answer;
  bool called = false;
  vm.checkUser([&](std::optional<CheckUserEntity> r) { answer = r, called = true; },
               [](const ApiException&) { ADD_FAILURE(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->vipSecond, 86400);
  EXPECT_EQ(SpUtil::instance().getUserInfo()->vipSecond, 86400);
  EXPECT_EQ(vm.userInfo()->vipSecond, 86400);
  EXPECT_TRUE(fake.requestsTo("/api/app/client/check_user").first().body.isEmpty());
}

TEST_F(HomePageVMTest, CheckUserWithoutAStoredUserStoresNothing) {
  HomePageVM vm;
  bool called = false;
  vm.checkUser([&](std::optional<CheckUserEntity>) { called = true; }, {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000));
  EXPECT_FALSE(SpUtil::instance().getUserInfo());
}

TEST_F(HomePageVMTest, CheckUserFailureReachesOnlyTheErrorCallback) {
  fake.setReply("/api/app/client/check_user", FakeReply::serviceError(301, QStringLiteral("地区受限")));
  HomePageVM vm;
  std::optional<ApiException> error;
  bool noAnswer = false;
  vm.checkUser([](std::optional<CheckUserEntity>) { ADD_FAILURE(); },
               [&](const ApiException& e) { error = e; }, [&] { noAnswer = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 5000));
  EXPECT_EQ(error->code, 301);
  EXPECT_EQ(error->message, "地区受限");
  EXPECT_FALSE(noAnswer);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);  // handled: no notice
}

TEST_F(HomePageVMTest, ExpiredTokenEndsTheCallWithoutEitherCallback) {
  fake.setReply("/api/app/client/area_list", FakeReply::serviceError(5, QStringLiteral("token 过期")));
  int loginRequests = 0;
  auto listener = eventBus.on(Events::goLoginPage, [&](const std::any&) { ++loginRequests; });
  HomePageVM vm;
  bool noAnswer = false;
  vm.getAreaList([](const ResultAreaEntity&) { ADD_FAILURE(); }, [](const ApiException&) { ADD_FAILURE(); },
                 [&] { noAnswer = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return noAnswer; }, 5000));
  eventBus.off(Events::goLoginPage, listener);
  EXPECT_EQ(loginRequests, 1);
  EXPECT_TRUE(SpUtil::instance().getString(QStringLiteral("token")).isEmpty());
  EXPECT_FALSE(vm.areaResult);
}

TEST_F(HomePageVMTest, AreaListKeepsTheAnswerAndAnEmptyAnswerCallsNeither) {
  HomePageVM vm;
  std::optional<ResultAreaEntity> got;
  vm.getAreaList([&](const ResultAreaEntity& r) { got = r; }, {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
  ASSERT_TRUE(vm.areaResult);
  EXPECT_EQ(*vm.areaResult, *got);
  EXPECT_EQ(vm.areaResult->games->first().nodes->first().nodeId, 101);

  fake.setData("/api/app/client/area_list", nullptr);
  HomePageVM empty;
  bool noAnswer = false;
  empty.getAreaList([](const ResultAreaEntity&) { ADD_FAILURE(); },
                    [](const ApiException&) { ADD_FAILURE(); }, [&] { noAnswer = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return noAnswer; }, 5000));
  EXPECT_FALSE(empty.areaResult);
}

TEST_F(HomePageVMTest, GuestLoginStoresTheGuestAndAnnouncesIt) {
  SpUtil::instance().setUserInfo(member());
  std::optional<UserInfoEntity> announced;
  auto listener =
      eventBus.on(Events::logout, [&](const std::any& a) { announced = std::any_cast<UserInfoEntity>(a); });
  HomePageVM vm;
  vm.guestLogin();
  ASSERT_TRUE(QTest::qWaitFor([&] { return announced.has_value(); }, 5000));
  eventBus.off(Events::logout, listener);
  EXPECT_EQ(announced->userName, "guest9001");
  EXPECT_EQ(announced->isGuest, 1);
  auto& sp = SpUtil::instance();
  EXPECT_EQ(sp.getString(QStringLiteral("token")), "token-guest");
  EXPECT_EQ(sp.getUserInfo()->userName, "guest9001");
  EXPECT_TRUE(sp.getPassword().isEmpty());
  // The page's listener takes the new user; the model itself keeps the old one.
  EXPECT_EQ(vm.userInfo()->userName, "alice@example.com");
}

TEST_F(HomePageVMTest, FailedGuestLoginIsToastedAndChangesNothing) {
  SpUtil::instance().setUserInfo(member());
  fake.setReply("/api/app/auth/login_guest", FakeReply::serviceError(400, QStringLiteral("设备受限")));
  HomePageVM vm;
  vm.guestLogin();
  ASSERT_TRUE(
      QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast; }, 5000));
  EXPECT_EQ(LoadingOverlay::currentText(), "设备受限");
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "token-1");
  EXPECT_EQ(SpUtil::instance().getUserInfo()->userName, "alice@example.com");

  // A reply without its user or its token (absent or empty) is a failure of the call too, and stores
  // nothing: a guest token beside the member's user and password would mix two accounts, and a guest user
  // without a token would be signed out again at the next start.
  const QString path = QStringLiteral("/api/app/auth/login_guest");
  for (const auto& [name, answer] : test_support::halfSignInAnswers(fake.fixtureData(path))) {
    SCOPED_TRACE(name);
    LoadingOverlay::dismiss();
    fake.resetReplies();
    fake.setData(path, answer);
    bool loggedOut = false;
    auto listener = eventBus.on(Events::logout, [&](const std::any&) { loggedOut = true; });
    vm.guestLogin();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return loggedOut || LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast; }, 5000));
    SpUtil::instance().flushPreferences();
    QTest::qWait(50);
    eventBus.off(Events::logout, listener);
    EXPECT_EQ(LoadingOverlay::currentText(), "未知错误");
    EXPECT_EQ(SpUtil::instance().getUserInfo()->userName, "alice@example.com");
    EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "token-1");
    EXPECT_EQ(SpUtil::instance().getPassword(), "secret");
    EXPECT_FALSE(loggedOut);
  }
}

}  // namespace
