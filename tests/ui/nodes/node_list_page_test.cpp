// The game and video node lists: node switch through the daemon, speed test, switch events, extra game
// lines, and what a row shows.
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "core/generated/json/json_text.h"
#include "core/viewmodel/main_page_vm.h"
#include "ui/nodes/nodes_test_support.h"
#include "ui/pages/home/home_page.h"
#include "ui/pages/nodes/expansion_item_widget.h"
#include "ui/pages/nodes/network_image.h"
#include "ui/pages/nodes/node_list_page.h"
#include "ui/pages/nodes/node_switch.h"
#include "ui/widget/expansion_tile_card.h"

using namespace nodes_test;

namespace {

constexpr int kPollMs = 40;

class NodeListTest : public ::testing::Test {
 protected:
  const NodeInfoEntity g1 = node(101, QStringLiteral("香港游戏01"), QStringLiteral("127.0.0.11"));
  const NodeInfoEntity g2 = node(102, QStringLiteral("日本游戏01"), QStringLiteral("127.0.0.12"));
  const NodeInfoEntity g3 = node(103, QStringLiteral("台湾游戏01"), QStringLiteral("127.0.0.13"));
  const NodeInfoEntity v1 = node(201, QStringLiteral("影音香港01"), QStringLiteral("127.0.0.21"));
  const NodeInfoEntity v2 = node(202, QStringLiteral("影音台湾02"), QStringLiteral("127.0.0.22"));

  void SetUp() override {
    hostWindow();
    openSettings();
    SpUtil::instance().setUserInfo(user(1));
    SpUtil::instance().setProxyMode(0);
    result = std::make_shared<ResultAreaEntity>();
    result->games =
        QList<AreaInfoEntity>{area(1, QStringLiteral("亚洲游戏"), {g1, g2}), area(2, std::nullopt, {g3})};
    result->videos = QList<AreaInfoEntity>{area(3, QStringLiteral("影音"), {v1, v2})};
  }
  void TearDown() override {
    game.reset();
    movie.reset();
    lineSwitch.reset();
    closeAllDialogs();
    LoadingOverlay::dismiss();
    QCoreApplication::processEvents();
  }

  // The two lists as the node-list page makes them: one switch for both.
  void createPages(const std::optional<NodeInfoEntity>& selected, int switchPollMs = kPollMs) {
    game.reset();
    movie.reset();
    lineSwitch = std::make_unique<NodeSwitch>(switchPollMs);
    NodeListPage::Options options;
    options.nodeSwitch = lineSwitch.get();
    game = std::make_unique<GameNodePage>(result, selected, options, &hostWindow());
    movie = std::make_unique<MovieNodePage>(result, selected, options, &hostWindow());
    game->setGeometry(0, 0, 622, 500);
    movie->setGeometry(0, 0, 622, 500);
    movie->show();
    game->show();
    QCoreApplication::processEvents();
  }

  static void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
  // A home page whose poll, every `pollMs`, watches a line that is up; null when it never saw it up.
  std::unique_ptr<HomePage> connectedHomePage(int pollMs) {
    HomePage::Options options;
    options.pollIntervalMs = pollMs;
    auto home = std::make_unique<HomePage>(std::make_shared<MainPageVM>(), options, &hostWindow());
    daemon.state = 2;
    home->_startCheckConnectState();
    if (!QTest::qWaitFor([&] { return home->viewModel()->isConnected(); }, 5000)) return nullptr;
    return home;
  }
  static QWidget* speedButton(NodeListPage* page, int card) {
    return page->cards().at(card)->findChild<QWidget*>(QStringLiteral("speedTestButton"));
  }
  NodeInfoEntity& sharedNode(int areaIndex, int nodeIndex, bool games = true) {
    return (*(games ? result->games : result->videos))[areaIndex].nodes->operator[](nodeIndex);
  }

  FakeDaemon daemon;
  std::shared_ptr<ResultAreaEntity> result;
  std::unique_ptr<NodeSwitch> lineSwitch;
  std::unique_ptr<GameNodePage> game;
  std::unique_ptr<MovieNodePage> movie;
};

TEST_F(NodeListTest, SwitchStopsWaitsForNoConnectionBuildsAndWaitsForItToComeUp) {
  createPages(v1);  // a video line is in use
  EventRecorder switching(Events::switchingProxy);
  EventRecorder switched(Events::switchNode);
  daemon.scripted = {4, 4, 0, 0, 3, 2};

  tap(game->rowFor(102));
  // At once: overlay, the announcement, "stop"; the first query comes one period later.
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  EXPECT_FALSE(LoadingOverlay::blocksInput());
  EXPECT_EQ(switching.count(), 1);
  EXPECT_TRUE(game->isSwitching());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !daemon.calls.isEmpty(); }, 2000));
  EXPECT_EQ(daemon.methods(), QStringList({"stop"}));

  ASSERT_TRUE(QTest::qWaitFor([&] { return switched.count() == 1; }, 5000));
  EXPECT_EQ(daemon.methods(),
            QStringList({"stop", "queryProcessCode", "queryProcessCode", "queryProcessCode", "buildProxy",
                         "queryProcessCode", "queryProcessCode", "queryProcessCode"}));
  const auto queries = daemon.callsOf(QStringLiteral("queryProcessCode"));
  EXPECT_GE(queries.first().atMs - daemon.callsOf(QStringLiteral("stop")).first().atMs, kPollMs - 5);
  EXPECT_EQ(daemon.callsOf(QStringLiteral("buildProxy")).first().arguments.toMap().value("proxy"),
            "openc://127.0.0.12:20102");

  // Success: the new row is ticked, the event carries the node, the toast replaces the overlay.
  EXPECT_EQ(std::any_cast<NodeInfoEntity>(switched.arguments.first()).nodeId, 102);
  EXPECT_TRUE(game->rowFor(102)->isSelected());
  EXPECT_EQ(game->selectNode()->nodeId, 102);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Toast);
  EXPECT_EQ(LoadingOverlay::currentText(), "切换到日本游戏01网路成功，快去试一试吧！");
  // The video list heard the event: its row of the old node lost its tick.
  EXPECT_FALSE(movie->rowFor(201)->isSelected());
  EXPECT_EQ(movie->selectNode()->nodeId, 102);
  EXPECT_FALSE(game->isSwitching());

  // The polling has ended. Ticks do not wait for each other's answers, so one query sent just before the
  // end may still arrive; a poll still running would send four.
  const int count = daemon.count(QStringLiteral("queryProcessCode"));
  QTest::qWait(4 * kPollMs);
  EXPECT_LE(daemon.count(QStringLiteral("queryProcessCode")), count + 1);
}

TEST_F(NodeListTest, ASecondTapDuringASwitchTakesItsPlace) {
  createPages(g1);
  EventRecorder switched(Events::switchNode);
  tap(game->rowFor(102));
  QTest::qWait(kPollMs / 2);
  tap(game->rowFor(103));
  ASSERT_TRUE(QTest::qWaitFor([&] { return switched.count() == 1; }, 5000));
  QTest::qWait(3 * kPollMs);
  EXPECT_EQ(switched.count(), 1);
  EXPECT_EQ(game->selectNode()->nodeId, 103);
  ASSERT_EQ(daemon.count(QStringLiteral("buildProxy")), 1);
  EXPECT_EQ(daemon.callsOf(QStringLiteral("buildProxy")).first().arguments.toMap().value("proxy"),
            "openc://127.0.0.13:20103");
}

// A tap on the node in use asks the daemon whether a line runs. While one does (up, starting, in trouble)
// the tap does nothing more; when none does (a switch failed, the line dropped or was stopped, the lists
// still ticking the node), it switches to the node, from either list.
TEST_F(NodeListTest, TappingTheNodeInUseDoesNothingWhileALineRunsAndSwitchesToItOtherwise) {
  struct Case {
    const char* what;
    qint64 daemonCode;
    bool games;  // the list of the node in use
    bool switches;
  };
  const Case cases[] = {
      {"line up, game list", 2, true, false},
      {"line up, video list", 2, false, false},
      {"line starting", 1, true, false},
      {"line in trouble", 3, false, false},
      {"no line, game list", 0, true, true},
      {"no line, video list", 0, false, true},
      {"no answer, video list", FakeDaemon::noAnswer, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NodeInfoEntity& inUse = c.games ? g1 : v1;
    daemon.calls.clear();
    daemon.state = c.daemonCode;
    daemon.onBuild = [](const QVariantMap&) { return 2; };
    createPages(inUse);
    LoadingOverlay::dismiss();
    EventRecorder switching(Events::switchingProxy);
    EventRecorder switched(Events::switchNode);
    NodeListPage* list = c.games ? static_cast<NodeListPage*>(game.get()) : movie.get();
    tap(list->rowFor(*inUse.nodeId));
    if (c.switches) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return switched.count() == 1; }, 5000));
      EXPECT_EQ(switching.count(), 1);
      EXPECT_EQ(daemon.methods().mid(0, 2), QStringList({"queryProcessCode", "stop"}));
      EXPECT_EQ(daemon.builtProxies(),
                QStringList({QStringLiteral("openc://%1:%2").arg(*inUse.nodeIP).arg(*inUse.nodePort)}));
      EXPECT_EQ(LoadingOverlay::currentText(),
                QStringLiteral("切换到%1网路成功，快去试一试吧！").arg(*inUse.nodeName));
    } else {
      QTest::qWait(3 * kPollMs);
      EXPECT_EQ(switching.count(), 0);
      EXPECT_EQ(daemon.methods(), QStringList({"queryProcessCode"}));
      EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
    }
    EXPECT_TRUE(list->rowFor(*inUse.nodeId)->isSelected());
    EXPECT_EQ(list->selectNode()->nodeId, inUse.nodeId);
  }
}

// A logout, or the circle's click that drops the line, while a tap on the node in use waits for the
// daemon's answer decides instead: no switch follows the answer.
TEST_F(NodeListTest, ALogoutOrAClickBeforeTheAnswerToATapOnTheNodeInUseStartsNoSwitch) {
  for (const QString& event : {Events::logout, Events::connectStopped}) {
    SCOPED_TRACE(event.toStdString());
    daemon.calls.clear();
    daemon.state = 0;
    daemon.queryDelayMs = 200;
    createPages(g1);
    EventRecorder switching(Events::switchingProxy);
    daemon.onQuery = [event](qint64) { QTimer::singleShot(0, [event] { eventBus.emit(event); }); };
    tap(game->rowFor(101));
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count(QStringLiteral("queryProcessCode")) == 1; }, 2000));
    daemon.onQuery = {};
    QTest::qWait(200 + 3 * kPollMs);
    EXPECT_EQ(switching.count(), 0);
    EXPECT_EQ(daemon.methods(), QStringList({"queryProcessCode"}));
    EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
  }
}

TEST_F(NodeListTest, FailEventEndsThePollingOfBothLists) {
  createPages(g1);
  daemon.onBuild = [](const QVariantMap&) { return 0; };  // the new connection never comes up
  tap(game->rowFor(102));
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count(QStringLiteral("buildProxy")) == 1; }, 5000));
  ASSERT_TRUE(game->isSwitching());

  eventBus.emit(Events::openConnectFail);
  EXPECT_FALSE(game->isSwitching());
  EXPECT_EQ(LoadingOverlay::currentText(), "切换失败！");
  const int count = daemon.count(QStringLiteral("queryProcessCode"));
  QTest::qWait(4 * kPollMs);
  // A query sent just before the event may still reach the daemon; a poll still running would send four.
  EXPECT_LE(daemon.count(QStringLiteral("queryProcessCode")), count + 1);
  EXPECT_TRUE(game->rowFor(101)->isSelected());
  EXPECT_FALSE(game->rowFor(102)->isSelected());
}

// With the home page's own poll behind it: ten of its polls with no connection during the switch end it.
TEST_F(NodeListTest, HomePollEndsAFailedSwitchAfterTenPollsWithoutConnection) {
  constexpr int kHomePollMs = 60;
  const auto home = connectedHomePage(kHomePollMs);
  ASSERT_TRUE(home);
  // The lists poll so slowly that their own bound cannot come first.
  createPages(g1, 2000);
  daemon.onBuild = [](const QVariantMap&) { return 0; };
  EventRecorder failed(Events::openConnectFail);
  bool homeSwitchingAtFailure = true;
  int homeTicksAtFailure = -1;
  const auto listener = eventBus.on(Events::openConnectFail, [&](const std::any&) {
    homeSwitchingAtFailure = home->isSwitching();
    homeTicksAtFailure = home->switchTicks();
  });

  // Tap between two polls of the home page: a poll answered "up" after the tap would end the switch.
  const int polls = daemon.count(QStringLiteral("queryProcessCode"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return daemon.count(QStringLiteral("queryProcessCode")) > polls; }, 2000));
  QTest::qWait(25);
  QElapsedTimer sinceTap;
  sinceTap.start();
  tap(game->rowFor(102));
  ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 5000))
      << daemon.methods().join(',').toStdString();
  eventBus.off(Events::openConnectFail, listener);
  // Ten polls of the home page, one period apart at the least (early by at most 5 % each).
  EXPECT_GE(sinceTap.elapsed(), 9 * kHomePollMs * 95 / 100);
  // The home page cleared its switch as it reported it.
  EXPECT_FALSE(homeSwitchingAtFailure);
  EXPECT_EQ(homeTicksAtFailure, 0);
  EXPECT_FALSE(game->isSwitching());
  EXPECT_EQ(LoadingOverlay::currentText(), "切换失败！");
  EXPECT_EQ(game->selectNode()->nodeId, 101);
  home->deactivate();
}

// The host answers on its own thread, so a query that the home page sent just before a tap can answer
// "up" (for the old line) after it. That answer must not end the switch: otherwise the next 0 reads as a
// dropped line, a second "stop" goes out and the home page stops watching while the lists bring the new
// line up.
TEST_F(NodeListTest, AnAnswerFromBeforeATapDoesNotDecideTheSwitch) {
  constexpr int kHomePollMs = 60;
  const auto home = connectedHomePage(kHomePollMs);
  ASSERT_TRUE(home);
  createPages(g1);
  EventRecorder switched(Events::switchNode);

  // Every answer comes 40 ms late; the tap follows the home page's next query at once.
  daemon.queryDelayMs = 40;
  daemon.onQuery = [this, tapped = std::make_shared<bool>(false)](qint64) {
    if (std::exchange(*tapped, true)) return;
    QTimer::singleShot(0, game.get(), [this] { tap(game->rowFor(102)); });
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return switched.count() == 1; }, 5000));
  EXPECT_EQ(LoadingOverlay::currentText(), "切换到日本游戏01网路成功，快去试一试吧！");
  // The home page watched the switch to its end and follows the new line.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !home->isSwitching() && home->viewModel()->isConnected(); }, 5000));
  EXPECT_TRUE(home->isPolling());
  QTest::qWait(4 * kHomePollMs);
  EXPECT_EQ(daemon.methods().filter("stop").size(), 1) << daemon.methods().join(',').toStdString();
  EXPECT_EQ(daemon.state, 2);
  EXPECT_TRUE(home->isPolling());
  EXPECT_TRUE(home->viewModel()->isConnected());
  daemon.onQuery = {};
  home->deactivate();
}

// An ending code (the home page ends the connection with its dialog) or a logout ends a switch of the lists
// in either phase: no "buildProxy" after it, no success toast, the spinner gone.
TEST_F(NodeListTest, EndingCodesAndALogoutEndTheSwitch) {
  constexpr qint64 kLogout = -1;
  struct Case {
    const char* what;
    int phase;
    qint64 code;  // kLogout: a logout
  };
  const Case cases[] = {
      {"5 while the old line goes down", 1, 5},
      {"7 while the old line goes down", 1, 7},
      {"8 while the old line goes down", 1, 8},
      {"5 while the new line comes up", 2, 5},
      {"7 while the new line comes up", 2, 7},
      {"8 while the new line comes up", 2, 8},
      {"logout while the old line goes down", 1, kLogout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpUtil::instance().setUserInfo(user(1));
    daemon.calls.clear();
    daemon.scripted.clear();
    daemon.state = 2;
    daemon.onBuild = [&](const QVariantMap&) { return c.phase == 2 ? c.code : 2; };
    createPages(g1);
    EventRecorder switched(Events::switchNode);
    tap(game->rowFor(102));
    ASSERT_TRUE(game->isSwitching());
    if (c.code == kLogout) {
      daemon.scripted = {4, 4, 4, 4, 4, 4, 4, 4};  // the old line is slow to go down
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return daemon.count(QStringLiteral("queryProcessCode")) == 1; }, 5000));
      UserInfoEntity next = user(0);
      next.userName = QStringLiteral("guest1");
      next.isGuest = 1;
      SpUtil::instance().setUserInfo(next);
      eventBus.emit(Events::logout, next);
    } else if (c.phase == 1) {
      daemon.scripted = {4, c.code};
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !game->isSwitching(); }, 5000));
    const int builds = daemon.count(QStringLiteral("buildProxy"));
    EXPECT_EQ(builds, c.phase == 2 ? 1 : 0);
    EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
    QTest::qWait(5 * kPollMs);
    EXPECT_EQ(daemon.count(QStringLiteral("buildProxy")), builds);
    EXPECT_EQ(switched.count(), 0);
    EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
    EXPECT_EQ(game->selectNode()->nodeId, 101);
    EXPECT_TRUE(game->rowFor(101)->isSelected());
    EXPECT_FALSE(game->rowFor(102)->isSelected());
    game.reset();
    movie.reset();
  }
}

// The home page reads the ending code first and stops the line; the lists, which poll later, must not take
// the 0 that follows for the old line gone down and build the new one beside the failure dialog.
TEST_F(NodeListTest, AnEndingCodeReadByTheHomePageEndsTheListsSwitch) {
  for (const qint64 code : {5, 7}) {
    SCOPED_TRACE(code);
    constexpr int kHomePollMs = 30;
    constexpr int kListPollMs = 300;
    daemon.calls.clear();
    auto home = connectedHomePage(kHomePollMs);
    ASSERT_TRUE(home);
    createPages(g1, kListPollMs);
    EventRecorder switched(Events::switchNode);

    tap(game->rowFor(102));
    // A query the home page sent before the tap may take the first report; its answer no longer counts.
    daemon.scripted = {code, code, code};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openAlerts().isEmpty(); }, 5000));
    EXPECT_FALSE(game->isSwitching());
    EXPECT_FALSE(home->isSwitching());
    QTest::qWait(3 * kListPollMs);
    EXPECT_EQ(daemon.count(QStringLiteral("buildProxy")), 0) << daemon.methods().join(',').toStdString();
    EXPECT_EQ(switched.count(), 0);
    EXPECT_NE(LoadingOverlay::currentText(), "切换到日本游戏01网路成功，快去试一试吧！");
    EXPECT_EQ(game->selectNode()->nodeId, 101);
    EXPECT_EQ(openAlerts().size(), 1);
    closeAllDialogs();
    home.reset();
    game.reset();
    movie.reset();
  }
}

// Without the home page's poll (it ended when the connection dropped), the switch bounds itself: ten polls
// that see no connection after the new line was built, then "切换失败！".
TEST_F(NodeListTest, SwitchWhoseLineNeverComesUpEndsByItself) {
  createPages(g1);
  daemon.onBuild = [](const QVariantMap&) { return 0; };
  tap(game->rowFor(102));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !game->isSwitching(); }, 5000));
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Toast);
  EXPECT_EQ(LoadingOverlay::currentText(), "切换失败！");
  QStringList methods = daemon.methods();
  ASSERT_TRUE(methods.contains("buildProxy"));
  methods = methods.mid(methods.indexOf("buildProxy") + 1);
  EXPECT_GE(methods.size(), NodeSwitch::kPhasePolls);
  EXPECT_EQ(methods.count("queryProcessCode"), methods.size());
  // The polling has ended (a query sent just before the end may still arrive); the old line keeps its tick.
  const int count = daemon.count(QStringLiteral("queryProcessCode"));
  QTest::qWait(4 * kPollMs);
  EXPECT_LE(daemon.count(QStringLiteral("queryProcessCode")), count + 1);
  EXPECT_TRUE(game->rowFor(101)->isSelected());
  EXPECT_FALSE(game->rowFor(102)->isSelected());
  EXPECT_EQ(game->selectNode()->nodeId, 101);

  // Codes other than 0 are no failure: a line that is still starting is waited for.
  daemon.calls.clear();
  daemon.onBuild = [](const QVariantMap&) { return 1; };
  tap(game->rowFor(102));
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count(QStringLiteral("queryProcessCode")) > 15; }, 5000));
  EXPECT_TRUE(game->isSwitching());
  daemon.state = 2;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !game->isSwitching(); }, 5000));
  EXPECT_EQ(game->selectNode()->nodeId, 102);
}

TEST_F(NodeListTest, SpeedTestAsksTheDaemonAndFillsTheSharedNodes) {
  createPages(g1);
  QString request;
  daemon.pingDelayMs = 150;
  daemon.onPing = [&](const QString& model) -> QVariant {
    if (model.contains("127.0.0.21")) return QStringLiteral("[]");
    request = model;
    return QStringLiteral(R"([{"nodeId":101,"mill":90,"state":1},{"nodeId":999,"mill":5,"state":2}])");
  };
  tap(speedButton(game.get(), 0));
  EXPECT_TRUE(game->isTesting());
  EXPECT_TRUE(game->rowFor(101)->isPinging());
  EXPECT_TRUE(game->rowFor(101)->isSelected());
  EXPECT_TRUE(game->rowFor(102)->isPinging());
  EXPECT_FALSE(game->rowFor(103)->isPinging());
  // While it waits, a second tap on any card of the page is ignored; the other list can test meanwhile.
  tap(speedButton(game.get(), 1));
  tap(speedButton(movie.get(), 0));
  EXPECT_TRUE(movie->isTesting());
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count(QStringLiteral("doping")) == 2; }, 2000));
  QTest::qWait(20);
  EXPECT_EQ(daemon.count(QStringLiteral("doping")), 2);
  test_support::saveShot(game.get(), QStringLiteral("nodes_list_testing"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !game->isTesting(); }, 5000));
  EXPECT_EQ(
      request.toStdString(),
      R"([{"nodeId":101,"mill":null,"addr":"127.0.0.11:30101","nodeIP":null,"state":null,)"
      R"("vendorType":null,"weight":null,"type":null},{"nodeId":102,"mill":null,"addr":"127.0.0.12:30102",)"
      R"("nodeIP":null,"state":null,"vendorType":null,"weight":null,"type":null}])");
  EXPECT_EQ(daemon.callsOf(QStringLiteral("doping")).first().arguments.toMap().value("isProxy"), 0);

  ExpansionItemWidget* row = game->rowFor(101);
  EXPECT_FALSE(row->isPinging());
  EXPECT_EQ(row->statusText(), "繁忙");
  EXPECT_EQ(row->latencyText(), "72ms");
  EXPECT_TRUE(row->isSelected());
  // The record itself changed, for every holder of the area list.
  EXPECT_EQ(sharedNode(0, 0).nodeStatus, 1);
  EXPECT_EQ(sharedNode(0, 0).mill, 90);
  // The test is over: a node missing from the answer stops its spinner too and keeps its last result.
  EXPECT_FALSE(game->rowFor(102)->isPinging());
  EXPECT_EQ(game->rowFor(102)->latencyText(), "-");
  EXPECT_FALSE(game->rowFor(102)->isSelected());
  test_support::saveShot(game.get(), QStringLiteral("nodes_list_tested"));

  // A new test may start now.
  tap(speedButton(game.get(), 1));
  EXPECT_TRUE(game->isTesting());
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count(QStringLiteral("doping")) == 3; }, 2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !game->isTesting() && !movie->isTesting(); }, 2000));
}

TEST_F(NodeListTest, SpeedTestWithoutUsableAnswerStopsTheSpinners) {
  createPages(g1);
  const QVariant answers[] = {QVariant(), QStringLiteral("not json"), QStringLiteral(R"({"nodeId":101})")};
  for (const QVariant& answer : answers) {
    daemon.onPing = [answer](const QString&) { return answer; };
    tap(speedButton(game.get(), 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !game->isTesting(); }, 5000)) << answer.toString().toStdString();
    EXPECT_FALSE(game->rowFor(101)->isPinging());
    EXPECT_FALSE(game->rowFor(102)->isPinging());
    EXPECT_EQ(game->rowFor(101)->latencyText(), "-");
  }
}

TEST_F(NodeListTest, SwitchEventMovesTheTickAndIgnoresOtherArguments) {
  createPages(g1);
  eventBus.emit(Events::switchNode, QStringLiteral("not a node"));
  EXPECT_EQ(game->selectNode()->nodeId, 101);

  eventBus.emit(Events::switchNode, g3);
  EXPECT_FALSE(game->rowFor(101)->isSelected());
  EXPECT_TRUE(game->rowFor(103)->isSelected());
  EXPECT_EQ(movie->selectNode()->nodeId, 103);

  // Rows keep their selection across rebuilds of the page.
  game->rebuild();
  EXPECT_TRUE(game->rowFor(103)->isSelected());
  EXPECT_FALSE(game->rowFor(101)->isSelected());
}

TEST_F(NodeListTest, ExtraGameLinesReplaceEarlierOnesInTheFirstGameArea) {
  createPages(g1);
  const NodeInfoEntity c1 = node(-201, QStringLiteral("影音香港01"), QStringLiteral("127.0.0.21"), 1);
  const NodeInfoEntity c2 = node(-202, QStringLiteral("影音台湾02"), QStringLiteral("127.0.0.22"), 1);
  const NodeInfoEntity c3 = node(-203, QStringLiteral("影音日本03"), QStringLiteral("127.0.0.23"), 1);

  eventBus.emit(Events::gameOtherList, QList<NodeInfoEntity>{c1, c2});
  EXPECT_EQ(idsOf((*result->games)[0].nodes), QList<qint64>({-201, -202, 101, 102}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return game->rowFor(-201) != nullptr; }, 2000));
  EXPECT_EQ(game->rowFor(-201)->nameText(), "游戏香港01");

  eventBus.emit(Events::gameOtherList, QList<NodeInfoEntity>{c3});
  EXPECT_EQ(idsOf((*result->games)[0].nodes), QList<qint64>({-203, 101, 102}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return game->rowFor(-203) != nullptr; }, 2000));
  EXPECT_EQ(game->rowFor(-201), nullptr);
  // Only the first game area, and not the video lists.
  EXPECT_EQ(idsOf((*result->games)[1].nodes), QList<qint64>({103}));
  EXPECT_EQ(idsOf((*result->videos)[0].nodes), QList<qint64>({201, 202}));

  // An event without a list changes nothing.
  eventBus.emit(Events::gameOtherList);
  EXPECT_EQ(idsOf((*result->games)[0].nodes), QList<qint64>({-203, 101, 102}));
}

TEST_F(NodeListTest, EmptyAreaListShowsNothingAndIgnoresExtraLines) {
  result->games = QList<AreaInfoEntity>{};
  result->videos.reset();
  createPages(std::nullopt);
  EXPECT_TRUE(game->cards().isEmpty());
  EXPECT_TRUE(movie->cards().isEmpty());
  eventBus.emit(Events::gameOtherList, QList<NodeInfoEntity>{node(-1, "x", "127.0.0.1", 1)});
  QCoreApplication::processEvents();
  EXPECT_TRUE(game->cards().isEmpty());
  EXPECT_TRUE(result->games->isEmpty());
}

TEST_F(NodeListTest, CardsStartWithTheFirstExpandedAndWriteTheirStateIntoTheArea) {
  createPages(g1);
  ASSERT_EQ(game->cards().size(), 2);
  EXPECT_EQ((*result->games)[0].isExpansion, true);
  EXPECT_TRUE(game->cards().at(0)->isExpanded());
  EXPECT_FALSE(game->cards().at(1)->isExpanded());
  // The second area has no name: the default title.
  EXPECT_EQ(game->cards().at(1)->findChild<QLabel*>(QStringLiteral("areaName"))->text(), "游戏回国专线");

  game->cards().at(1)->toggleExpansion();
  EXPECT_EQ((*result->games)[1].isExpansion, true);
  game->cards().at(0)->toggleExpansion();
  EXPECT_EQ((*result->games)[0].isExpansion, false);
  // The cards keep their state when the page builds them again.
  game->rebuild();
  EXPECT_FALSE(game->cards().at(0)->isExpanded());
  EXPECT_TRUE(game->cards().at(1)->isExpanded());
  QTest::qWait(300);
  test_support::saveShot(game.get(), QStringLiteral("nodes_list_cards"));
}

// Serves one small PNG to every GET on loopback and counts the requests.
class IconServer : public QTcpServer {
 public:
  IconServer() {
    QImage image(52, 52, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          ++requests;
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
              QByteArray::number(png.size()) + "\r\n\r\n" + png);
          socket->disconnectFromHost();
        });
      }
    });
    listen(QHostAddress::LocalHost);
  }
  QString url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(path);
  }
  QByteArray png;
  int requests = 0;
};

TEST_F(NodeListTest, AreaIconsComeFromWebAddressesOnly) {
  IconServer server;
  ASSERT_TRUE(server.isListening());
  (*result->games)[0].areaIconUrl = server.url("a.png");
  (*result->games)[1].areaIconUrl = QStringLiteral("file:///etc/hostname");
  createPages(g1);
  auto icon = [&](int card) { return game->cards().at(card)->findChild<NetworkImage*>(); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return icon(0)->hasPicture(); }, 5000));
  EXPECT_EQ(icon(0)->size(), QSize(26, 26));
  EXPECT_FALSE(icon(1)->hasPicture());
  EXPECT_EQ(server.requests, 1);
  // A rebuilt list shows the picture at once, without asking again.
  game->rebuild();
  EXPECT_TRUE(icon(0)->hasPicture());
  EXPECT_EQ(server.requests, 1);
  QTest::qWait(20);
  test_support::saveShot(game.get(), QStringLiteral("nodes_list_icon"));
}

TEST(NodeRowTest, NameLoadAndLatencyTexts) {
  struct NameCase {
    std::optional<QString> name;
    qint64 nodeType;
    const char* shown;
  };
  const NameCase names[] = {
      {QStringLiteral("影音香港01"), 1, "游戏香港01"},
      {QStringLiteral("香港影音01"), 1, "游戏01"},
      {QStringLiteral("影音香港01"), 0, "影音香港01"},
      {QStringLiteral("香港01"), 1, "香港01"},
      {QStringLiteral("香港影音"), 1, "游戏"},
      {QStringLiteral("a影音b影音c"), 1, "游戏b"},
      {std::nullopt, 1, ""},
  };
  for (const auto& c : names) {
    NodeInfoEntity n;
    n.nodeName = c.name;
    n.nodeType = c.nodeType;
    EXPECT_EQ(ExpansionItemWidget::displayName(n), QString::fromUtf8(c.shown)) << c.shown;
  }

  struct RowCase {
    std::optional<qint64> status;
    std::optional<qint64> mill;
    const char* statusText;
    const char* latency;
  };
  const RowCase rows[] = {
      {1, 1, "繁忙", "-"},
      {2, 2, "火爆", "1ms"},
      {7, 250, "空闲", "200ms"},
      {std::nullopt, -5, "空闲", "-"},
      {0, 100, "空闲", "80ms"},
      {2, 57, "火爆", "45ms"},
      {std::nullopt, std::nullopt, "空闲", "-"},
  };
  for (const auto& c : rows) {
    NodeInfoEntity n;
    n.nodeStatus = c.status;
    n.mill = c.mill;
    ExpansionItemWidget row(n, false);
    EXPECT_EQ(row.statusText(), QString::fromUtf8(c.statusText)) << c.latency;
    EXPECT_EQ(row.latencyText(), QString::fromUtf8(c.latency)) << c.statusText;
  }
}

}  // namespace
