// The connect flow of the home page against the fake service and a fake daemon behind the method channel.
#include <QPushButton>
#include <QSignalSpy>

#include "core/common/constants.h"
#include "core/utils/platform.h"
#include "ui/home/home_page_fixture.h"
#include "ui/pages/home/proxy_mode_dialog.h"

using namespace home_test;

namespace {

class HomeFlowTest : public HomePageFixture {
 protected:
  QStringList requestPaths() const {
    QStringList out;
    for (const auto& r : fake.requests()) out.append(r.path);
    return out;
  }
  QString proxyOf(const NodeInfoEntity& n) const {
    return QStringLiteral("openc://%1:%2").arg(*n.nodeIP).arg(*n.nodePort);
  }
  // A member in video mode, and a daemon that runs no line and has been asked nothing.
  void startOverAsMember() {
    storeUser(member());
    SpUtil::instance().setProxyMode(0);
    daemon.calls.clear();
    daemon.state = 0;
  }
  void openModeDialogAndTap(const char* row) {
    QTest::mouseClick(modeBox(), Qt::LeftButton, {}, modeBox()->rect().center());
    ASSERT_EQ(Dialogs::openDialogs().size(), 1);
    auto* rowWidget = Dialogs::openDialogs().first()->findChild<ProxyModeRow*>(QString::fromLatin1(row));
    ASSERT_NE(rowWidget, nullptr) << row;
    QTest::mouseClick(rowWidget, Qt::LeftButton, {}, rowWidget->rect().center());
  }
};

TEST_F(HomeFlowTest, ClickConnectsThroughTheFastestNode) {
  createPage();
  grab(QStringLiteral("idle"));
  EventRecorder switched(Events::switchNode);
  EventRecorder otherList(Events::gameOtherList);

  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->countdownCount() == 3; }, 5000));
  EXPECT_EQ(circle()->countdown(), 3);
  grab(QStringLiteral("counting"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 5000));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !fake.requestsTo("/api/app/client/report_ping").isEmpty(); }, 5000));
  // The service was asked for the areas, then whether the user may connect; the choice was reported.
  EXPECT_EQ(requestPaths(), QStringList({"/api/app/client/area_list", "/api/app/client/check_user",
                                         "/api/app/client/report_ping"}));
  const Json report = fake.requestsTo("/api/app/client/report_ping").first().json();
  EXPECT_EQ(report, (Json{{"nodeId", 201}, {"mill", 10}, {"dst", "127.0.0.21"}, {"mode", 0}}));

  // The daemon built the proxy with the twelve texts, was polled, and started once.
  ASSERT_EQ(daemon.count("buildProxy"), 1);
  const QVariantMap args = daemon.callsOf("buildProxy").first().arguments.toMap();
  const QString folder = Platform::applicationSupportDirectory();
  const engine::DeviceInfo device = Platform::deviceInfo();
  const QVariantMap expected{
      {"proxy", "openc://127.0.0.21:20201"},
      {"userName", "alice@example.com"},
      {"pwd", "pw"},
      {"logLevel", "debug"},
      {"gameDomainPath", folder + "/.qopmr_zarvo/libs/gamedomain.txt"},
      {"gameIpPath", folder + "/.qopmr_zarvo/libs/gameip.mmdb"},
      {"videoDomainPath", folder + "/.qopmr_zarvo/libs/videodomain.txt"},
      {"videoIpPath", folder + "/.qopmr_zarvo/libs/videoip.mmdb"},
      {"uniqueId", device.systemGuid},
      {"device", device.model},
      {"gfwIn", "1"},
      {"smartMode", "0"},
  };
  EXPECT_EQ(args, expected);
  EXPECT_EQ(daemon.count("start"), 1);
  const auto firstQuery = daemon.callsOf("queryProcessCode").first().atMs;
  EXPECT_LT(firstQuery, daemon.callsOf("buildProxy").first().atMs);  // the click's own check

  // Connected: count gone, violet circle, the line box shows the node; the frame's model knows it all.
  EXPECT_EQ(vm()->countdownCount(), 0);
  EXPECT_FALSE(page->isCountingDown());
  EXPECT_TRUE(circle()->connected());
  EXPECT_EQ(circle()->countdown(), 0);
  EXPECT_EQ(lineBox()->width(), 207);
  EXPECT_EQ(lineBox()->text(), "线路：影音香港01");
  EXPECT_EQ(vm()->selectNodeInfo(), v1);
  EXPECT_EQ(mainVM->selectNode, v1);
  EXPECT_EQ(mainVM->areaResult, vm()->areaResult);  // the same shared list
  EXPECT_TRUE(vm()->pingList.isEmpty());            // failover order dropped once up
  ASSERT_EQ(switched.count(), 1);
  EXPECT_EQ(std::any_cast<NodeInfoEntity>(switched.arguments.first()), v1);
  EXPECT_EQ(otherList.count(), 1);
  grab(QStringLiteral("connected"));

  // The poll keeps watching without starting again.
  const int queries = daemon.count("queryProcessCode");
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("queryProcessCode") >= queries + 3; }, 5000));
  EXPECT_EQ(daemon.count("start"), 1);
  EXPECT_TRUE(page->isPolling());

  // A second click drops the connection and ends the poll; the area list is not loaded again later.
  clickCircle();
  EXPECT_FALSE(vm()->isConnected());
  EXPECT_FALSE(page->isPolling());
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("stop") == 1; }, 5000));
  EXPECT_EQ(lineBox()->width(), 0);
  connectUp();
  EXPECT_EQ(fake.requestsTo("/api/app/client/area_list").size(), 1);
  EXPECT_EQ(fake.requestsTo("/api/app/client/check_user").size(), 2);
}

TEST_F(HomeFlowTest, CountdownShowsThreeTwoOneAndStaysAtOne) {
  daemon.onBuild = [](const QVariantMap&) { return 1; };  // the daemon keeps starting
  createPage();
  QList<int> shown;
  vm()->addListener([&] {
    if (shown.isEmpty() || shown.last() != vm()->countdownCount()) shown.append(vm()->countdownCount());
  });
  clickCircle();
  // Waits for the three ticks (a fixed wait of a few ticks can be too short on a loaded machine).
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 3 && !page->isCountingDown(); }, 5000));
  QTest::qWait(kCountdownMs * 2);
  EXPECT_EQ(shown, QList<int>({3, 2, 1}));
  EXPECT_FALSE(page->isCountingDown());  // the timer ended; the count waits for the poll
  // Clicks while a count is shown do nothing.
  clickCircle();
  QTest::qWait(kPollMs * 2);
  EXPECT_EQ(fake.requestsTo("/api/app/client/check_user").size(), 1);
  daemon.state = 2;
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 5000));
  EXPECT_EQ(shown.last(), 0);
}

TEST_F(HomeFlowTest, FailsOverInLatencyOrderUntilANodeComesUp) {
  daemon.onBuild = [](const QVariantMap& a) { return a["proxy"].toString().contains("127.0.0.23") ? 2 : 0; };
  createPage();
  EventRecorder switched(Events::switchNode);
  connectUp();
  EXPECT_EQ(daemon.builtProxies(), QStringList({proxyOf(v1), proxyOf(v2), proxyOf(v3)}));
  EXPECT_EQ(vm()->selectNodeInfo(), v3);
  EXPECT_EQ(mainVM->selectNode, v3);
  EXPECT_EQ(lineBox()->text(), "线路：影音新加坡03");
  EXPECT_EQ(switched.count(), 3);
  EXPECT_EQ(daemon.count("stop"), 0);
}

TEST_F(HomeFlowTest, ReturnsToIdleWhenNoNodeComesUp) {
  daemon.onBuild = [](const QVariantMap&) { return 0; };
  createPage();
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("stop") == 1; }, 5000));
  QTest::qWait(kPollMs * 3);
  EXPECT_EQ(daemon.builtProxies(), QStringList({proxyOf(v1), proxyOf(v2), proxyOf(v3)}));
  EXPECT_FALSE(page->isPolling());
  EXPECT_FALSE(vm()->isConnected());
  EXPECT_EQ(vm()->countdownCount(), 0);
  EXPECT_EQ(circle()->countdown(), 0);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);  // no message
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
}

TEST_F(HomeFlowTest, TroubleReportsRetryWithGrowingWaitsThenStop) {
  setAreas({g1}, {v1});  // no failover candidates
  retryUnitMs = 200;     // long enough to tell each wait from the next on a loaded machine
  daemon.onBuild = [](const QVariantMap&) { return 3; };
  createPage();
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("stop") == 1; }, 15000));
  EXPECT_EQ(page->retryCount(), 6);
  // "stop" brings the daemon down; the next poll ends the attempt.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling() && daemon.count("stop") == 2; }, 5000));
  EXPECT_EQ(page->retryCount(), 0);
  EXPECT_EQ(vm()->countdownCount(), 0);

  // After each report the page waits, sends "reconn" and polls again; the sixth report stops the
  // connection, and the poll's next code 0 ends the attempt.
  QList<DaemonCall> after = daemon.calls;
  while (!after.isEmpty() && after.first().method != "buildProxy") after.removeFirst();
  ASSERT_FALSE(after.isEmpty());
  after.removeFirst();
  QStringList methods;
  for (const auto& c : after) methods.append(c.method);
  QStringList expected;
  for (int n = 1; n <= 5; ++n)
    expected << "queryProcessCode"
             << "reconn";
  expected << "queryProcessCode"
           << "stop"
           << "queryProcessCode"
           << "stop";
  ASSERT_EQ(methods, expected);
  // The wait after the n-th report is n units, the first one included: from the query that got the report
  // to the "reconn", at least n units and less than the n + 1 units of the next wait (coarse timers may
  // fire up to 5 % early).
  for (int n = 1; n <= 5; ++n) {
    const qint64 wait = after[2 * n - 1].atMs - after[2 * n - 2].atMs;
    EXPECT_GE(wait, n * retryUnitMs * 95 / 100) << "wait " << n;
    EXPECT_LT(wait, (n + 1) * retryUnitMs * 95 / 100) << "wait " << n;
  }
}

TEST_F(HomeFlowTest, CodeFourRetriesOnceAndTheConnectionStays) {
  createPage();
  connectUp();
  daemon.calls.clear();
  daemon.scripted = {4};
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("reconn") == 1; }, 5000));
  // Back up at the next poll: the count is reset, nothing was stopped or built again.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return page->retryCount() == 0 && daemon.count("queryProcessCode") >= 3; }, 5000));
  EXPECT_TRUE(vm()->isConnected());
  EXPECT_TRUE(page->isPolling());
  EXPECT_EQ(daemon.count("stop"), 0);
  EXPECT_EQ(daemon.count("buildProxy"), 0);
  EXPECT_EQ(daemon.count("start"), 0);
}

TEST_F(HomeFlowTest, StartThatDoesNotAnswerZeroIsSentAgain) {
  struct Case {
    const char* what;
    QVariant answer;
  };
  const Case cases[] = {
      {"one", QVariant(1)},
      {"no answer", QVariant()},
      {"2^32, which 32 bits would read as 0", QVariant(qlonglong(4294967296))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.calls.clear();
    daemon.startAnswer = c.answer;
    createPage();
    clickCircle();
    // Every poll that sees the connection up asks "start" again while it does not answer 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("start") >= 3; }, 5000));
    EXPECT_FALSE(vm()->isConnected());
    EXPECT_FALSE(circle()->connected());
    EXPECT_EQ(vm()->countdownCount(), 0);  // the count is stopped after every answer
    EXPECT_EQ(lineBox()->width(), 0);
    daemon.startAnswer = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 5000));
    const int starts = daemon.count("start");
    QTest::qWait(kPollMs * 3);
    EXPECT_EQ(daemon.count("start"), starts);  // connected: no more "start"
    EXPECT_EQ(daemon.count("buildProxy"), 1);
    page.reset();
    daemon.state = 0;
  }
}

TEST_F(HomeFlowTest, ProcessCodesAboveThirtyTwoBitsAreNoKnownCode) {
  // 2^32 + 2 would read as 2 (up) in 32 bits.
  daemon.onBuild = [](const QVariantMap&) { return qint64(4294967298); };
  createPage();
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("queryProcessCode") >= 5; }, 5000));
  EXPECT_EQ(daemon.count("start"), 0);
  EXPECT_FALSE(vm()->isConnected());
  EXPECT_NE(vm()->countdownCount(), 0);  // still connecting: like any other code, the next tick asks again
  EXPECT_TRUE(page->isPolling());
  daemon.state = 2;
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 5000));
  EXPECT_EQ(daemon.count("start"), 1);
}

TEST_F(HomeFlowTest, GameLikeFailoverConnectsTheGameLineCopyOfAVideoNode) {
  SpUtil::instance().setProxyMode(1);
  // Two video nodes beat the game lines; the first of them stays down.
  latencies["127.0.0.21"] = 8;
  latencies["127.0.0.22"] = 9;
  const NodeInfoEntity chosen = v1;
  daemon.onBuild = [&](const QVariantMap& a) { return a["proxy"].toString() == proxyOf(chosen) ? 0 : 2; };
  createPage();
  EventRecorder switched(Events::switchNode);
  connectUp();
  EXPECT_EQ(daemon.builtProxies(), QStringList({proxyOf(v1), proxyOf(v2)}));
  // The failover found v2 as a game line: the copy with the negated id and game type.
  const auto selected = vm()->selectNodeInfo();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->nodeId, -202);
  EXPECT_EQ(selected->nodeType, 1);
  EXPECT_EQ(selected->nodeIP, v2.nodeIP);
  EXPECT_EQ(lineBox()->text(), "线路：游戏台湾02");
  ASSERT_EQ(switched.count(), 2);
  EXPECT_EQ(std::any_cast<NodeInfoEntity>(switched.arguments.last()).nodeId, -202);
  for (const auto& call : daemon.callsOf("buildProxy")) EXPECT_EQ(call.arguments.toMap()["smartMode"], "1");
}

TEST_F(HomeFlowTest, ForcedOfflineSignsInAGuest) {
  createPage();
  connectUp();
  daemon.scripted = {8};
  ASSERT_TRUE(QTest::qWaitFor([&] { return openAlerts().size() == 1; }, 5000));
  EXPECT_EQ(openAlerts().first(), "强制下线|您已被强制下线，自动切换游客身份。");
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->userInfo() && vm()->userInfo()->isGuest == 1; }, 5000));
  EXPECT_GE(daemon.count("stop"), 1);
  EXPECT_EQ(SpUtil::instance().getString("token"), "token-guest");
  EXPECT_EQ(SpUtil::instance().getUserInfo()->userName, "guest9001");
  EXPECT_TRUE(SpUtil::instance().getPassword().isEmpty());
  // The guest's remaining time is shown; the connection is down and the poll over.
  EXPECT_EQ(userLine(), "游客剩余时长(分钟)");
  EXPECT_EQ(digits(), "0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling(); }, 5000));
  EXPECT_FALSE(vm()->isConnected());
  EXPECT_EQ(lineBox()->width(), 0);
  grab(QStringLiteral("kicked"));
}

TEST_F(HomeFlowTest, EndingCodesShowTheirDialogsOncePerOccurrence) {
  // Forced offline signs in a guest, whose sign-in ends the poll when the page still counts itself
  // connected: the sign-in answers only after the poll has read the repeated codes.
  fake.setReply("/api/app/auth/login_guest", FakeReply::stall(std::chrono::milliseconds(1000)));
  const auto signIns = [&] { return int(fake.requestsTo("/api/app/auth/login_guest").size()); };
  struct Case {
    int code;
    const char* alert;
  };
  for (const Case c : {Case{5, "提示|用户验证失败，请重新登陆"}, Case{7, "账号过期|您的账号已过期，请续费"},
                       Case{8, "强制下线|您已被强制下线，自动切换游客身份。"}}) {
    SCOPED_TRACE(c.code);
    // One guest sign-in for each occurrence of 8.
    const int signInsPerOccurrence = c.code == ProcessCode::forcedOffline ? 1 : 0;
    EventRecorder signedOut(Events::logout);
    fake.clearRequests();
    daemon.calls.clear();
    createPage();
    connectUp();
    // The daemon reports the code again after the "stop": one alert, one "stop".
    daemon.scripted = {c.code, c.code, c.code};
    // The daemon is down after "stop": the poll ends on its next code 0 (which sends its own "stop").
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling() && daemon.count("stop") >= 2; }, 5000));
    QTest::qWait(kPollMs * 3);
    EXPECT_EQ(openAlerts(), QStringList{c.alert});
    EXPECT_EQ(daemon.count("stop"), 2);
    EXPECT_FALSE(vm()->isConnected());
    // Every sign-in asked for has answered.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return signedOut.count() >= signInsPerOccurrence && signedOut.count() == signIns(); }, 5000));
    EXPECT_EQ(signIns(), signInsPerOccurrence);
    closeAllDialogs();

    // A new occurrence after another code acts again.
    daemon.calls.clear();
    connectUp();
    daemon.scripted = {c.code, c.code, 2, c.code};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling() && daemon.count("stop") >= 3; }, 5000));
    QTest::qWait(kPollMs * 3);
    EXPECT_EQ(openAlerts(), (QStringList{c.alert, c.alert}));
    EXPECT_EQ(daemon.count("stop"), 3);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return signedOut.count() >= 3 * signInsPerOccurrence && signedOut.count() == signIns(); },
        5000));
    EXPECT_EQ(signIns(), 3 * signInsPerOccurrence);
    closeAllDialogs();
    page.reset();
  }
}

// With the product's poll period, the new line of a mode switch answers an ending code, or the host has
// lost the daemon: the first poll of the new line ends the switch. Its overlay goes at once, the circle
// returns to idle as the daemon goes down, and a click reaches the page again.
TEST_F(HomeFlowTest, EndingCodesAndALostDaemonEndAModeSwitchAtOnce) {
  pollMs = 1000;
  latencies["127.0.0.11"] = 5;  // the switch picks g1
  struct Case {
    const char* what;
    qint64 code;
    const char* alert;  // null: none
  };
  const Case cases[] = {
      {"authentication failed", ProcessCode::authFailed, "提示|用户验证失败，请重新登陆"},
      {"subscription used up", ProcessCode::expired, "账号过期|您的账号已过期，请续费"},
      {"forced offline", ProcessCode::forcedOffline, "强制下线|您已被强制下线，自动切换游客身份。"},
      {"daemon lost", FakeDaemon::noAnswer, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startOverAsMember();
    daemon.onBuild = [&](const QVariantMap& a) { return a["proxy"] == proxyOf(g1) ? c.code : 2; };
    EventRecorder failed(Events::openConnectFail);
    createPage();
    connectUp();
    openModeDialogAndTap("modeRowGame");
    ASSERT_TRUE(LoadingOverlay::blocksInput());
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("buildProxy") == 2; }, 5000));
    const int queriesAtBuild = daemon.count("queryProcessCode");

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return c.alert ? !openAlerts().isEmpty() : !page->isSwitching(); }, 5000));
    EXPECT_EQ(daemon.count("queryProcessCode"), queriesAtBuild + 1);
    EXPECT_FALSE(page->isSwitching());
    EXPECT_NE(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
    EXPECT_FALSE(LoadingOverlay::blocksInput());
    EXPECT_EQ(openAlerts(), c.alert ? QStringList{c.alert} : QStringList{});
    // The lists, whose switch may have been the one running, hear that it failed.
    EXPECT_EQ(failed.count(), 1);
    closeAllDialogs();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling() && !vm()->isConnected(); }, 5000));
    EXPECT_FALSE(circle()->connected());
    EXPECT_EQ(circle()->countdown(), 0);
    if (c.code == ProcessCode::forcedOffline) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->userInfo() && vm()->userInfo()->isGuest == 1; }, 5000));
    }

    QSignalSpy clicks(circle(), &ConnectCircle::clicked);
    clickThroughWindow(circle());
    EXPECT_EQ(clicks.count(), 1);
    page.reset();
  }
}

// A logout while a connect attempt or a mode switch runs ends it at once: whatever it still waits for builds
// no line with the next account's credentials, a line being built is stopped, the overlay goes, the circle
// shows idle, and a click reaches the page.
TEST_F(HomeFlowTest, LogoutEndsAConnectAttemptOrAModeSwitchAtOnce) {
  latencies["127.0.0.11"] = 5;
  struct Case {
    const char* what;
    bool modeSwitch;
    bool duringNodeChoice;  // otherwise while the new line starts
  };
  const Case cases[] = {
      {"connect attempt, node choice running", false, true},
      {"connect attempt, line starting", false, false},
      {"mode switch, node choice running", true, true},
      {"mode switch, line starting", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startOverAsMember();
    daemon.onBuild = [](const QVariantMap&) { return 2; };
    probeDelayMs = 0;
    createPage();
    if (c.modeSwitch) connectUp();
    const int buildsBefore = daemon.count("buildProxy");
    probeDelayMs = c.duringNodeChoice ? 300 : 0;
    daemon.onBuild = [](const QVariantMap&) { return 1; };  // the new line keeps starting
    if (c.modeSwitch)
      openModeDialogAndTap("modeRowGame");
    else
      clickCircle();
    if (c.duringNodeChoice) {
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return !fake.requestsTo("/api/app/client/check_user").isEmpty(); }, 5000));
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("buildProxy") == buildsBefore + 1; }, 5000));
    }
    ASSERT_EQ(c.modeSwitch ? page->isSwitching() : vm()->countdownCount() != 0, true);

    const int callsAtLogout = int(daemon.calls.size());
    storeUser(guest());
    eventBus.emit(Events::logout, guest());
    EXPECT_FALSE(page->isSwitching());
    EXPECT_EQ(vm()->countdownCount(), 0);
    EXPECT_FALSE(vm()->isConnected());
    EXPECT_FALSE(circle()->connected());
    EXPECT_EQ(circle()->countdown(), 0);
    EXPECT_FALSE(LoadingOverlay::blocksInput());
    EXPECT_FALSE(page->isPolling());

    // The node choice ends unheard; the poll stays over.
    QTest::qWait(400 + kPollMs * 5);
    const QStringList after = daemon.methods().mid(callsAtLogout);
    EXPECT_FALSE(after.contains("buildProxy")) << after.join(',').toStdString();
    EXPECT_FALSE(after.contains("queryProcessCode")) << after.join(',').toStdString();
    if (!c.duringNodeChoice || c.modeSwitch) {
      EXPECT_TRUE(after.contains("stop"));
    }
    EXPECT_FALSE(page->isPolling());
    EXPECT_EQ(vm()->countdownCount(), 0);

    QSignalSpy clicks(circle(), &ConnectCircle::clicked);
    clickThroughWindow(circle());
    EXPECT_EQ(clicks.count(), 1);
    page.reset();
    fake.clearRequests();
  }
}

TEST_F(HomeFlowTest, TheMayConnectCheckCanRefuse) {
  struct Case {
    const char* what;
    Json answer;
    UserInfoEntity user;
    const char* alert;
  };
  const Case cases[] = {
      {"region", Json{{"disableNode", 1}, {"vipSecond", 100}}, member(),
       "提示|您所在地区政策要求，不支持使用此功能"},
      {"expired member", Json{{"disableNode", 0}, {"vipSecond", 0}}, member(),
       "账号过期|您的账号已过期，请续费"},
      {"expired guest", Json{{"disableNode", 0}, {"vipSecond", 0}}, guest(),
       "您未登录|请先登录。如还未注册，现注册送3天免费时长哦，快来体验吧。"},
  };
  for (const Case& c : cases) {
    fake.setData("/api/app/client/check_user", c.answer);
    storeUser(c.user);
    createPage();
    clickCircle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openAlerts().isEmpty(); }, 5000)) << c.what;
    EXPECT_EQ(openAlerts(), QStringList{c.alert}) << c.what;
    EXPECT_EQ(vm()->countdownCount(), 0) << c.what;
    EXPECT_FALSE(page->isCountingDown()) << c.what;
    EXPECT_EQ(daemon.count("buildProxy"), 0) << c.what;
    EXPECT_TRUE(fake.requestsTo("/api/app/client/report_ping").isEmpty()) << c.what;
    closeAllDialogs();
    page.reset();
  }
}

TEST_F(HomeFlowTest, InviteDialogButtonsBothOpenTheLogin) {
  fake.setData("/api/app/client/check_user", Json{{"vipSecond", 0}});
  storeUser(guest());
  createPage();
  EventRecorder login(Events::goLoginPage);
  for (const char* button : {"alertOk", "alertCancel"}) {
    clickCircle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialogs::openDialogs().isEmpty(); }, 5000));
    auto* b = Dialogs::openDialogs().first()->findChild<QPushButton*>(QString::fromLatin1(button));
    EXPECT_EQ(b->text(), QString::fromLatin1(button) == "alertOk" ? "去登录" : "立即注册");
    QTest::mouseClick(b, Qt::LeftButton);
  }
  EXPECT_EQ(login.count(), 2);
}

TEST_F(HomeFlowTest, FailedOrUnansweredChecksReturnToIdle) {
  struct Case {
    const char* what;
    const char* path;
    FakeReply reply;
    const char* toast;  // null: none
  };
  const Case cases[] = {
      {"check fails", "/api/app/client/check_user", FakeReply::serviceError(402, QStringLiteral("服务繁忙")),
       "服务繁忙"},
      {"check token expired", "/api/app/client/check_user",
       FakeReply::serviceError(5, QStringLiteral("过期")), nullptr},
      {"areas fail", "/api/app/client/area_list", FakeReply::serviceError(402, QStringLiteral("服务繁忙")),
       nullptr},
      {"areas empty", "/api/app/client/area_list", FakeReply::envelope(nullptr), nullptr},
  };
  for (const Case& c : cases) {
    fake.resetReplies();
    setAreas({g1, g2}, {v1, v2, v3});
    fake.setReply(c.path, c.reply);
    LoadingOverlay::dismiss();
    createPage();
    clickCircle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.requestsTo(c.path).isEmpty(); }, 5000)) << c.what;
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->countdownCount() == 0; }, 5000)) << c.what;
    EXPECT_FALSE(page->isCountingDown()) << c.what;
    EXPECT_EQ(daemon.count("buildProxy"), 0) << c.what;
    if (c.toast) {
      EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Toast) << c.what;
      EXPECT_EQ(LoadingOverlay::currentText(), c.toast) << c.what;
    }
    page.reset();
    fake.clearRequests();
  }
}

TEST_F(HomeFlowTest, NoNodeAnswersAndTheAreaIsEmpty) {
  setAreas({}, {});
  createPage();
  clickCircle();
  ASSERT_TRUE(
      QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast; }, 5000));
  EXPECT_EQ(LoadingOverlay::currentText(), "没有可用节点");
  EXPECT_EQ(vm()->countdownCount(), 0);
  EXPECT_EQ(daemon.count("buildProxy"), 0);
}

// The daemon runs a line the page does not show: a click takes one that is up as the page's connection and
// stops any other, without a countdown, a service call or a node choice.
TEST_F(HomeFlowTest, ClickTakesUpOrStopsALineTheDaemonRunsOnItsOwn) {
  for (const qint64 code : {2, 1, 7}) {
    SCOPED_TRACE(code);
    daemon.calls.clear();
    daemon.state = code;
    createPage();
    clickCircle();
    QTest::qWait(kPollMs * 3);
    EXPECT_EQ(vm()->countdownCount(), 0);
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_EQ(daemon.count("buildProxy"), 0);
    EXPECT_EQ(vm()->isConnected(), code == 2);
    EXPECT_EQ(daemon.count("start"), code == 2 ? 1 : 0);
    EXPECT_EQ(daemon.count("stop"), code == 2 ? 0 : 1);
    EXPECT_TRUE(openAlerts().isEmpty());
    page.reset();
  }
}

TEST_F(HomeFlowTest, ModeSwitchWhileConnectedMovesToTheOtherLineKind) {
  latencies["127.0.0.11"] = 5;  // the game line beats the video nodes offered as game lines
  createPage();
  connectUp();
  EventRecorder otherList(Events::gameOtherList);
  const int stopsBefore = daemon.count("stop");

  openModeDialogAndTap("modeRowGame");
  // The dialog is closed, the mode stored, and the switch blocks the window while it runs.
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  EXPECT_EQ(SpUtil::instance().getProxyMode(), 1);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  EXPECT_EQ(LoadingOverlay::currentText(), "切换回国游戏模式");
  EXPECT_TRUE(LoadingOverlay::blocksInput());
  EXPECT_TRUE(page->isSwitching());
  EXPECT_EQ(vm()->proxyMode(), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return daemon.count("stop") == stopsBefore + 1; }, 5000));

  ASSERT_TRUE(
      QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::None; }, 5000));
  EXPECT_FALSE(page->isSwitching());
  EXPECT_TRUE(vm()->isConnected());
  ASSERT_EQ(daemon.count("buildProxy"), 2);
  const QVariantMap args = daemon.callsOf("buildProxy").last().arguments.toMap();
  EXPECT_EQ(args["proxy"], proxyOf(g1));
  EXPECT_EQ(args["smartMode"], "1");
  EXPECT_EQ(daemon.count("start"), 1);  // the page still counted itself connected
  EXPECT_EQ(vm()->selectNodeInfo(), g1);
  EXPECT_EQ(modeBox()->text(), "模式：回国游戏模式");
  EXPECT_EQ(lineBox()->text(), "线路：香港游戏01");
  EXPECT_GE(otherList.count(), 1);
  EXPECT_EQ(fake.requestsTo("/api/app/client/report_ping").last().json()["mode"], 1);
  grab(QStringLiteral("switched"));
}

TEST_F(HomeFlowTest, ModeRowsCheckRights) {
  struct Case {
    const char* what;
    UserInfoEntity user;
    qint64 mode;
    bool connected;
    const char* row;
    qint64 modeAfter;
    const char* alert;        // empty: none
    QStringList daemonCalls;  // channel methods sent by the tap
  };
  const char* invite = "您未登录|请先登录。如还未注册，现注册送3天免费时长哦，快来体验吧。";
  const Case cases[] = {
      {"guest game", guest(), 0, false, "modeRowGame", 0, invite, {}},
      {"guest global", guest(), 0, false, "modeRowGlobal", 0, invite, {}},
      {"guest video", guest(), 20, false, "modeRowVideo", 0, "", {}},
      {"video member game",
       member(0),
       0,
       false,
       "modeRowGame",
       0,
       "会员提示|游戏模式，提供游戏专线，\"游戏+影音会员\"尊享服务。",
       {}},
      {"video member global",
       member(0),
       0,
       false,
       "modeRowGlobal",
       0,
       "会员提示|全局模式，中国区应用全部加速，\"游戏+影音会员\"尊享服务。",
       {}},
      {"unverified global",
       member(1, 0),
       0,
       false,
       "modeRowGlobal",
       0,
       "用户实名|全局模式需实名认证，请下载手机App进行实名认证",
       {}},
      {"member game idle", member(), 0, false, "modeRowGame", 1, "", {}},
      {"same row", member(), 1, true, "modeRowGame", 1, "", {}},
      {"global from game", member(), 1, true, "modeRowGlobal", 21, "", {"setProxyMode:2"}},
      {"global from video", member(), 0, true, "modeRowGlobal", 20, "", {"setProxyMode:2"}},
      {"video from global", member(), 20, true, "modeRowVideo", 0, "", {"setProxyMode:0"}},
      {"game from global", member(), 21, true, "modeRowGame", 1, "", {"setProxyMode:1"}},
  };
  for (const Case& c : cases) {
    storeUser(c.user);
    SpUtil::instance().setProxyMode(c.mode);
    createPage();
    vm()->setIsConnected(c.connected);
    daemon.calls.clear();
    openModeDialogAndTap(c.row);
    QCoreApplication::processEvents();
    EXPECT_EQ(vm()->proxyMode(), c.modeAfter) << c.what;
    EXPECT_EQ(SpUtil::instance().getProxyMode(), c.modeAfter) << c.what;
    EXPECT_EQ(openAlerts(), *c.alert ? QStringList{c.alert} : QStringList{}) << c.what;
    QStringList sent;
    for (const auto& call : daemon.calls) {
      QString entry = call.method;
      if (call.method == "setProxyMode") entry += ":" + call.arguments.toMap().value("mode").toString();
      sent.append(entry);
    }
    EXPECT_EQ(sent, c.daemonCalls) << c.what;
    EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None) << c.what;
    closeAllDialogs();
    page.reset();
  }
}

TEST_F(HomeFlowTest, ModeDialogMarksTheCurrentMode) {
  SpUtil::instance().setProxyMode(21);
  createPage();
  QTest::mouseClick(modeBox(), Qt::LeftButton, {}, modeBox()->rect().center());
  ASSERT_EQ(Dialogs::openDialogs().size(), 1);
  auto* dialog = Dialogs::openDialogs().first();
  const auto marked = [&](const char* row) {
    return dialog->findChild<ProxyModeRow*>(QString::fromLatin1(row))->selected();
  };
  EXPECT_FALSE(marked("modeRowVideo"));
  EXPECT_FALSE(marked("modeRowGame"));
  EXPECT_TRUE(marked("modeRowGlobal"));
  test_support::saveShot(&hostWindow(), QStringLiteral("home_mode_dialog"));
  // Tapping outside closes it and changes nothing.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  EXPECT_EQ(vm()->proxyMode(), 21);
}

TEST_F(HomeFlowTest, ModeSwitchThatFindsNoNodeReturnsToIdle) {
  createPage();
  connectUp();
  vm()->areaResult->games->first().nodes->clear();  // no game line to switch to
  EventRecorder failed(Events::openConnectFail);

  openModeDialogAndTap("modeRowGame");
  ASSERT_TRUE(
      QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast; }, 5000));
  EXPECT_EQ(LoadingOverlay::currentText(), "没有可用节点");
  // The connection was stopped, and the page says so: idle, no poll, the switch over.
  EXPECT_GE(daemon.count("stop"), 1);
  EXPECT_FALSE(vm()->isConnected());
  EXPECT_FALSE(circle()->connected());
  EXPECT_EQ(lineBox()->width(), 0);
  EXPECT_FALSE(page->isPolling());
  EXPECT_FALSE(page->isSwitching());
  EXPECT_EQ(vm()->proxyMode(), 1);

  // Back to video lines; one click starts the next attempt, which finds no line that comes up: the page
  // returns to idle without reporting a failed switch.
  openModeDialogAndTap("modeRowVideo");
  daemon.onBuild = [](const QVariantMap&) { return 0; };
  LoadingOverlay::dismiss();
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->countdownCount() == 3; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("buildProxy") == 4; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling(); }, 5000));
  QTest::qWait(kPollMs * 3);
  EXPECT_EQ(failed.count(), 0);
  EXPECT_EQ(vm()->countdownCount(), 0);
}

TEST_F(HomeFlowTest, ModeStaysWhileAConnectionAttemptRuns) {
  daemon.onBuild = [](const QVariantMap&) { return 1; };  // the daemon keeps starting
  createPage();
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("buildProxy") == 1; }, 5000));
  ASSERT_NE(vm()->countdownCount(), 0);
  QTest::mouseClick(modeBox(), Qt::LeftButton, {}, modeBox()->rect().center());
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  // A row chosen in a dialog opened just before the attempt began changes nothing either.
  page->onProxyModeChosen(ProxyModeDialog::game);
  EXPECT_EQ(vm()->proxyMode(), 0);
  EXPECT_EQ(SpUtil::instance().getProxyMode(), 0);

  daemon.state = 2;
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 5000));
  EXPECT_EQ(daemon.callsOf("buildProxy").last().arguments.toMap()["smartMode"], "0");
  // Once connected, the mode box works again.
  QTest::mouseClick(modeBox(), Qt::LeftButton, {}, modeBox()->rect().center());
  EXPECT_EQ(Dialogs::openDialogs().size(), 1);
}

TEST_F(HomeFlowTest, NodeListSwitchFailsAfterTenPollsWithoutConnection) {
  createPage();
  vm()->setIsConnected(true);  // as the node lists see it when they switch
  daemon.state = 0;            // the switch stopped the connection and the new line stays down
  int queriesAtFailure = -1;
  const auto listener = eventBus.on(
      Events::openConnectFail, [&](const std::any&) { queriesAtFailure = daemon.count("queryProcessCode"); });
  EventRecorder failed(Events::openConnectFail);
  eventBus.emit(Events::switchingProxy);  // starts the poll, as none runs
  ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 5000));
  eventBus.off(Events::openConnectFail, listener);
  // Reported at the tenth poll without a connection, not before; once, with the switch cleared.
  EXPECT_EQ(queriesAtFailure, 10);
  EXPECT_FALSE(page->isSwitching());
  EXPECT_EQ(page->switchTicks(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling(); }, 5000));
  QTest::qWait(kPollMs * 3);
  EXPECT_EQ(failed.count(), 1);
  EXPECT_FALSE(vm()->isConnected());
}

// While the node lists switch the line, the mode box waits for the switch to end, and the page follows the
// new line once it is up. A click on the circle during a switch ends it with the line, whatever the circle
// shows: the lists hear it and build nothing after it.
TEST_F(HomeFlowTest, ModeWaitsForANodeListSwitchAndTheCircleEndsIt) {
  createPage();
  connectUp();
  daemon.state = 0;  // the lists stopped the line and wait for it to go down
  eventBus.emit(Events::switchingProxy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm()->isConnected(); }, 5000));
  ASSERT_TRUE(page->isSwitching());
  QTest::mouseClick(modeBox(), Qt::LeftButton, {}, modeBox()->rect().center());
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());

  // The lists' new line comes up: the page follows it, and the mode box works again.
  daemon.state = 2;
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected() && !page->isSwitching(); }, 5000));
  QTest::mouseClick(modeBox(), Qt::LeftButton, {}, modeBox()->rect().center());
  EXPECT_EQ(Dialogs::openDialogs().size(), 1);
  closeAllDialogs();

  for (const bool connectedShown : {true, false}) {
    SCOPED_TRACE(connectedShown ? "the circle shows the old line" : "the circle shows idle");
    if (!vm()->isConnected()) connectUp();
    daemon.state = 0;
    LoadingOverlay::show(QString(), false);  // the lists' spinner
    eventBus.emit(Events::switchingProxy);
    if (!connectedShown) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !vm()->isConnected(); }, 5000));
    }
    ASSERT_TRUE(page->isSwitching());
    const int builds = daemon.count("buildProxy");
    const int stops = daemon.count("stop");
    EventRecorder stopped(Events::connectStopped);

    clickCircle();
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(page->isSwitching());
    EXPECT_FALSE(page->isPolling());
    EXPECT_FALSE(vm()->isConnected());
    EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
    EXPECT_TRUE(QTest::qWaitFor([&] { return daemon.count("stop") == stops + 1; }, 5000));
    QTest::qWait(kPollMs * 3);
    EXPECT_EQ(vm()->countdownCount(), 0);
    EXPECT_EQ(daemon.count("buildProxy"), builds);
  }
}

// The connection dropped while the node lists stayed open, so the poll had ended; a switch from the lists
// brings the poll back, which follows the switch to its end.
TEST_F(HomeFlowTest, NodeListSwitchAfterThePollEndedIsWatchedAgain) {
  struct Case {
    const char* what;
    qint64 newLine;  // the daemon's code once the switch built its line
    bool connected;
    int failures;
  };
  const Case cases[] = {{"new line comes up", 2, true, 0}, {"new line stays down", 0, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.calls.clear();
    daemon.state = 0;
    daemon.onBuild = [](const QVariantMap&) { return 2; };
    createPage();
    connectUp();
    daemon.state = 0;  // the connection drops
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("stop") == 1; }, 5000));
    ASSERT_FALSE(page->isPolling());
    ASSERT_FALSE(vm()->isConnected());
    EventRecorder failed(Events::openConnectFail);

    eventBus.emit(Events::switchingProxy);
    EXPECT_TRUE(page->isPolling());
    daemon.state = c.newLine;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isSwitching(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected() == c.connected; }, 5000));
    EXPECT_EQ(circle()->connected(), c.connected);
    EXPECT_EQ(daemon.count("start"), c.connected ? 2 : 1);
    if (!c.connected) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling(); }, 5000));
    }
    EXPECT_EQ(failed.count(), c.failures);
    page.reset();
  }
}

TEST_F(HomeFlowTest, DeactivationStopsTheTimers) {
  daemon.onBuild = [](const QVariantMap&) { return 1; };
  createPage();
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isPolling() && page->isCountingDown(); }, 5000));
  page->deactivate();
  EXPECT_FALSE(page->isPolling());
  EXPECT_FALSE(page->isCountingDown());
  const int queries = daemon.count("queryProcessCode");
  QTest::qWait(kPollMs * 4);
  EXPECT_EQ(daemon.count("queryProcessCode"), queries);
  // A page that goes away mid-attempt leaves nothing behind that could call it.
  page->_startCheckConnectState();
  page.reset();
  QTest::qWait(kPollMs * 3);
  eventBus.emit(Events::refreshDuration);
}

}  // namespace
