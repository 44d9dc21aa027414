// The connect flow of the home page against the fake service and a fake daemon behind the method channel.
#include <QPushButton>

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
  QTest::qWaitFor([&] { return shown.size() >= 3 && !page->isCountingDown(); }, 5000);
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
  daemon.onBuild = [](const QVariantMap&) { return 3; };
  createPage();
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count("stop") == 1; }, 10000));
  EXPECT_EQ(page->retryCount(), 6);
  const auto reconns = daemon.callsOf("reconn");
  ASSERT_EQ(reconns.size(), 5);
  // After the n-th report the page waits n units, sends "reconn" and polls again.
  for (int i = 1; i < reconns.size(); ++i) {
    const qint64 gap = reconns[i].atMs - reconns[i - 1].atMs;
    EXPECT_GE(gap, (i + 1) * kRetryUnitMs) << i;
  }
  // "stop" brings the daemon down; the next poll ends the attempt.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling(); }, 5000));
  EXPECT_EQ(page->retryCount(), 0);
  EXPECT_EQ(vm()->countdownCount(), 0);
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

TEST_F(HomeFlowTest, EndingCodesShowTheirDialogs) {
  struct Case {
    int code;
    const char* alert;
  };
  for (const Case c :
       {Case{5, "提示|用户验证失败，请重新登陆"}, Case{7, "账号过期|您的账号已过期，请续费"}}) {
    daemon.calls.clear();
    createPage();
    connectUp();
    daemon.scripted = {c.code};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openAlerts().isEmpty(); }, 5000)) << c.code;
    EXPECT_EQ(openAlerts(), QStringList{c.alert}) << c.code;
    EXPECT_TRUE(QTest::qWaitFor([&] { return daemon.count("stop") >= 1; }, 5000)) << c.code;
    // The daemon is down after "stop": the poll ends on its next code 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling(); }, 5000)) << c.code;
    EXPECT_FALSE(vm()->isConnected());
    closeAllDialogs();
    page.reset();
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

TEST_F(HomeFlowTest, ClickIsIgnoredWhileTheDaemonRunsAConnectionOfItsOwn) {
  daemon.state = 2;
  createPage();
  clickCircle();
  QTest::qWait(kPollMs * 3);
  EXPECT_EQ(vm()->countdownCount(), 0);
  EXPECT_EQ(fake.requestCount(), 0);
  EXPECT_EQ(daemon.count("queryProcessCode"), 1);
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
  hostWindow().grab().save(QStringLiteral("/tmp/home_mode_dialog.png"));
  // Tapping outside closes it and changes nothing.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  EXPECT_EQ(vm()->proxyMode(), 21);
}

TEST_F(HomeFlowTest, NodeListSwitchThatNeverComesUpIsReportedOnce) {
  createPage();
  connectUp();
  EventRecorder failed(Events::openConnectFail);
  eventBus.emit(Events::switchingProxy);
  daemon.state = 0;  // the node list's switch stopped the connection and the new node stays down
  ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 5000));
  EXPECT_FALSE(page->isSwitching());
  EXPECT_EQ(page->switchTicks(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isPolling(); }, 5000));
  QTest::qWait(kPollMs * 3);
  EXPECT_EQ(failed.count(), 1);
  EXPECT_FALSE(vm()->isConnected());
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
