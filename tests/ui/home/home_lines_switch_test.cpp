// Switches of line from both node lists of the lines tab, through the real host and helper daemon with
// the product's timings: a home page connected by its click, and the lines tab with its game and video
// lists as the main frame makes it. One switch runs at a time across both lists and the last tap wins;
// the circle shows a switch as the line being switched, never idle, and a click on it does what it shows.
#include <QElapsedTimer>
#include <QTcpServer>
#include <functional>

#include "core/viewmodel/nodes_page_vm.h"
#include "ui/home/home_daemon_fixture.h"
#include "ui/pages/nodes/expansion_item_widget.h"
#include "ui/pages/nodes/node_list_page.h"
#include "ui/pages/nodes/nodes_page.h"

using namespace home_test;

namespace {

// Counts the moments the circle shows idle ("点击加速": not connected, no count) while `switching` holds,
// sampled every few milliseconds.
class CircleWatch {
 public:
  CircleWatch(ConnectCircle* circle, std::function<bool()> switching) {
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this, circle, switching] {
      if (switching() && !circle->connected() && circle->countdown() == 0) ++idleWhileSwitching;
    });
    _timer.start(5);
  }
  int idleWhileSwitching = 0;

 private:
  QTimer _timer;
};

class LinesSwitchTest : public HomeWithDaemonTest {
 protected:
  // Video lines: 乙乙 answers the probe first (the click connects it), then 甲, then 丙, whose line never
  // answers, then 丙丙丙, which refuses its connection. Game lines: 01 and 02 answer, 03 refuses its
  // connection.
  static constexpr qint64 kYiYi = 401, kJia = 402, kBing = 403, kRefused = 404;
  static constexpr qint64 kGame1 = 501, kGame2 = 502, kGame3 = 503;

  void SetUp() override {
    // The line of 丙 stays connecting well past the moments a case acts in.
    connectTimeoutMs = 4000;
    HomeWithDaemonTest::SetUp();
    ASSERT_TRUE(yiyi.listen(QHostAddress::LocalHost, 0) && jia.listen(QHostAddress::LocalHost, 0) &&
                game1.listen(QHostAddress::LocalHost, 0) && game2.listen(QHostAddress::LocalHost, 0));
    const auto line = [this](qint64 id, const QString& name, quint16 port, size_t ping) {
      NodeInfoEntity n = node(id, name, QStringLiteral("127.0.0.1"));
      n.nodePort = port;
      n.pingPort = pings.port(ping);
      return n;
    };
    fake.setData(
        "/api/app/client/area_list",
        Json{{"games",
              Json::array({areaJson(1, QStringLiteral("游戏"),
                                    {line(kGame1, QStringLiteral("香港游戏01"), game1.serverPort(), 3),
                                     line(kGame2, QStringLiteral("日本游戏02"), game2.serverPort(), 4),
                                     line(kGame3, QStringLiteral("台湾游戏03"), closedPort(), 5)})})},
             {"videos",
              Json::array({areaJson(2, QStringLiteral("影音"),
                                    {line(kYiYi, QStringLiteral("影音乙乙"), yiyi.serverPort(), 0),
                                     line(kJia, QStringLiteral("影音甲"), jia.serverPort(), 1),
                                     line(kBing, QStringLiteral("影音丙"), quint16(bing.port()), 2),
                                     line(kRefused, QStringLiteral("影音丙丙丙"), closedPort(), 6)})})}});
  }
  void TearDown() override {
    lines.reset();
    HomeWithDaemonTest::TearDown();
  }

  // The home page, connected by a click of its circle (on 乙乙), and the lines tab opened over it; the page
  // and the lists poll the daemon every `pollMs`. Whatever an earlier case left goes first.
  void connectAndOpenLines(int pollMs = 1000) {
    lines.reset();
    page.reset();
    LoadingOverlay::dismiss();
    daemon->session().stop();
    HomePage::Options options;
    options.pollIntervalMs = pollMs;
    page = std::make_unique<HomePage>(std::make_shared<MainPageVM>(), options, &hostWindow());
    page->setGeometry(0, 0, 760, 580);
    page->show();
    clickCircle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 20000));
    ASSERT_EQ(daemonPort(), yiyi.serverPort());

    NodesPage::Options linesOptions;
    linesOptions.lists.switchPollMs = pollMs;
    lines = std::make_unique<NodesPage>(linesOptions, &hostWindow());
    lines->setGeometry(0, 0, 622, 580);
    lines->setArguments({vm()->areaResult, vm()->selectNodeInfo(), vm()->gameOtherNodes});
    lines->show();
    ASSERT_TRUE(lines->gameNodePage() && lines->movieNodePage());
  }

  HomePageVM* vm() const { return page->viewModel(); }
  ConnectCircle* circle() const { return page->findChild<ConnectCircle*>(QStringLiteral("connectCircle")); }
  void clickCircle() { QTest::mouseClick(circle(), Qt::LeftButton, {}, circle()->rect().center()); }
  bool circleShowsIdle() const { return !circle()->connected() && circle()->countdown() == 0; }

  NodeListPage* videoList() const { return lines->movieNodePage(); }
  NodeListPage* gameList() const { return lines->gameNodePage(); }
  bool listsSwitching() const { return videoList()->isSwitching() || gameList()->isSwitching(); }
  // A tap on the toggle "回国游戏" or "回国影音".
  void showList(bool games) {
    auto* toggle =
        lines->findChild<QWidget*>(games ? QStringLiteral("gameToggle") : QStringLiteral("videoToggle"));
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    ASSERT_EQ(lines->vm()->nodeType(), games ? 0 : 1);
  }
  static void tapRow(NodeListPage* list, qint64 nodeId) {
    ExpansionItemWidget* row = list->rowFor(nodeId);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  }
  static void waitUntil(const QElapsedTimer& since, int ms) {
    if (since.elapsed() < ms) QTest::qWait(int(ms - since.elapsed()));
  }
  // Waits for the moment of the second tap, `ms` after the first one (a tap on 甲). A moment after the first
  // switch's first poll (a second after the tap) is one after that poll found the old line down and had 甲
  // built: under load the poll may come late, and the second tap then waits for it.
  void waitForTheSecondTap(const QElapsedTimer& sinceTap, int ms) {
    if (ms > 1000) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return daemonPort() == jia.serverPort(); }, 10000));
      QElapsedTimer sinceBuild;
      sinceBuild.start();
      waitUntil(sinceBuild, 200);
    }
    waitUntil(sinceTap, ms);
  }

  int daemonCode() const { return daemon->session().processCode(); }
  int daemonPort() const {
    const auto& n = daemon->session().node();
    return n ? n->port : 0;
  }
  static QString success(const QString& name) {
    return QStringLiteral("切换到%1网路成功，快去试一试吧！").arg(name);
  }

  // After a switch ended on `nodeId` (at `port`, named `name`): the daemon runs that line, the list that
  // shows the node ticks it and no other row, the home page shows it connected, and nothing announced any
  // other node. Then, for longer than two polls of the lists and the page, nothing else happens: no other
  // line is built, no failure follows.
  void expectTheLineEndsOn(qint64 nodeId, const QString& name, quint16 port, const EventRecorder& switched,
                           const EventRecorder& failed) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listsSwitching(); }, 15000))
        << "daemon " << daemonCode() << " on port " << daemonPort();
    EXPECT_EQ(LoadingOverlay::currentText(), success(name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected() && !page->isSwitching(); }, 5000));
    QTest::qWait(2500);
    EXPECT_EQ(daemonCode(), helperd::kUp);
    EXPECT_EQ(daemonPort(), port);
    ASSERT_EQ(switched.count(), 1);
    EXPECT_EQ(std::any_cast<NodeInfoEntity>(switched.arguments.first()).nodeId, nodeId);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_NE(LoadingOverlay::currentText(), "切换失败！");
    for (NodeListPage* list : {videoList(), gameList()}) {
      ASSERT_TRUE(list->selectNode());
      EXPECT_EQ(list->selectNode()->nodeId, nodeId);
      for (const qint64 id : {kYiYi, kJia, kBing, kRefused, kGame1, kGame2, kGame3}) {
        if (ExpansionItemWidget* row = list->rowFor(id)) {
          EXPECT_EQ(row->isSelected(), id == nodeId) << id;
        }
      }
    }
    ASSERT_TRUE(vm()->selectNodeInfo());
    EXPECT_EQ(vm()->selectNodeInfo()->nodeId, nodeId);
    EXPECT_TRUE(circle()->connected());
  }

  testing_udp::UdpResponders pings{{testing_udp::NodeSpec::after(0), testing_udp::NodeSpec::after(30),
                                    testing_udp::NodeSpec::after(60), testing_udp::NodeSpec::after(0),
                                    testing_udp::NodeSpec::after(30), testing_udp::NodeSpec::after(60),
                                    testing_udp::NodeSpec::after(90)}};
  QTcpServer yiyi, jia, game1, game2;
  HangingListener bing;
  std::unique_ptr<NodesPage> lines;
};

// A video node tapped, the toggle switched to the game lines and a game node tapped while the first switch
// still runs: before its first poll, or after it built the video node's line. The line ends on the game
// node, the game list ticks it, and the first switch announces nothing (no success, no selected node, no
// failure later). The circle never shows idle meanwhile.
TEST_F(LinesSwitchTest, ATapInTheOtherListTakesTheSwitchOverAndTheLineEndsOnIt) {
  struct Case {
    const char* what;
    int secondTapMs;
    qint64 gameNode;
    const char* gameName;
    QTcpServer* gameLine;
  };
  const Case cases[] = {
      {"game node tapped 0.4 s after the video node", 400, kGame1, "香港游戏01", &game1},
      {"game node tapped 1.4 s after the video node", 1400, kGame2, "日本游戏02", &game2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(connectAndOpenLines());
    CircleWatch watch(circle(), [this] { return listsSwitching(); });
    EventRecorder switched(Events::switchNode);
    EventRecorder failed(Events::openConnectFail);
    QElapsedTimer sinceTap;
    sinceTap.start();
    ASSERT_NO_FATAL_FAILURE(tapRow(videoList(), kJia));
    ASSERT_NO_FATAL_FAILURE(showList(true));
    ASSERT_NO_FATAL_FAILURE(waitForTheSecondTap(sinceTap, c.secondTapMs));
    ASSERT_NO_FATAL_FAILURE(tapRow(gameList(), c.gameNode));
    EXPECT_NO_FATAL_FAILURE(expectTheLineEndsOn(c.gameNode, QString::fromUtf8(c.gameName),
                                                c.gameLine->serverPort(), switched, failed));
    EXPECT_EQ(watch.idleWhileSwitching, 0);
  }
}

// Connected on 乙乙, 甲 tapped, then 乙乙 again while that switch runs (before its first poll, or after it
// built 甲): the first switch already stopped 乙乙's line, so the second tap switches back, and the line
// ends on 乙乙.
TEST_F(LinesSwitchTest, ATapBackOnTheNodeWhoseLineTheSwitchStoppedSwitchesBack) {
  for (const int secondTapMs : {200, 1300}) {
    SCOPED_TRACE(secondTapMs);
    ASSERT_NO_FATAL_FAILURE(connectAndOpenLines());
    CircleWatch watch(circle(), [this] { return listsSwitching(); });
    EventRecorder switched(Events::switchNode);
    EventRecorder failed(Events::openConnectFail);
    QElapsedTimer sinceTap;
    sinceTap.start();
    ASSERT_NO_FATAL_FAILURE(tapRow(videoList(), kJia));
    ASSERT_NO_FATAL_FAILURE(waitForTheSecondTap(sinceTap, secondTapMs));
    ASSERT_NO_FATAL_FAILURE(tapRow(videoList(), kYiYi));
    EXPECT_NO_FATAL_FAILURE(
        expectTheLineEndsOn(kYiYi, QStringLiteral("影音乙乙"), yiyi.serverPort(), switched, failed));
    EXPECT_EQ(watch.idleWhileSwitching, 0);
  }
}

// Connected on 乙乙, whose line then goes down while the lists still tick 乙乙: a switch to a node whose line
// is refused fails (tapped in the video list, or in the game list), or the daemon drops the line. A tap on
// 乙乙 then switches back to it, as a tap on any other node would; once its line runs, a tap on it does
// nothing. Polls every 250 ms, so that a failure (ten polls without a line) comes soon.
TEST_F(LinesSwitchTest, ATapOnTheTickedNodeWhoseLineIsDownSwitchesBackToIt) {
  enum class Down { refusedVideoNode, refusedGameNode, droppedByTheDaemon };
  const std::pair<const char*, Down> cases[] = {
      {"a switch to a refused video node failed", Down::refusedVideoNode},
      {"a switch to a refused game node failed", Down::refusedGameNode},
      {"the daemon dropped the line", Down::droppedByTheDaemon},
  };
  for (const auto& [what, down] : cases) {
    SCOPED_TRACE(what);
    ASSERT_NO_FATAL_FAILURE(connectAndOpenLines(250));
    if (down == Down::droppedByTheDaemon) {
      daemon->session().forceProcessCode(helperd::kIdle);
    } else {
      const bool games = down == Down::refusedGameNode;
      EventRecorder failed(Events::openConnectFail);
      if (games) {
        ASSERT_NO_FATAL_FAILURE(showList(true));
      }
      ASSERT_NO_FATAL_FAILURE(tapRow(games ? gameList() : videoList(), games ? kGame3 : kRefused));
      ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() > 0; }, 20000));
      EXPECT_EQ(LoadingOverlay::currentText(), "切换失败！");
      if (games) {
        ASSERT_NO_FATAL_FAILURE(showList(false));
      }
    }
    // The line is down and the circle idle, and the video list still ticks 乙乙.
    ASSERT_TRUE(QTest::qWaitFor([&] { return circleShowsIdle() && !page->isPolling(); }, 5000));
    EXPECT_EQ(daemonCode(), helperd::kIdle);
    ASSERT_TRUE(videoList()->rowFor(kYiYi)->isSelected());

    EventRecorder switching(Events::switchingProxy);
    EventRecorder switched(Events::switchNode);
    EventRecorder failed(Events::openConnectFail);
    ASSERT_NO_FATAL_FAILURE(tapRow(videoList(), kYiYi));
    // The switch starts once the daemon has said that no line runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return switching.count() == 1; }, 5000));
    EXPECT_NO_FATAL_FAILURE(
        expectTheLineEndsOn(kYiYi, QStringLiteral("影音乙乙"), yiyi.serverPort(), switched, failed));

    ASSERT_NO_FATAL_FAILURE(tapRow(videoList(), kYiYi));
    // Longer than a poll of the lists: a switch would have sent its "stop" by then.
    QTest::qWait(1000);
    EXPECT_EQ(switching.count(), 1);
    EXPECT_EQ(daemonCode(), helperd::kUp);
    EXPECT_EQ(switched.count(), 1);
  }
}

// While a switch runs the circle shows the line being switched (connected), also while the daemon reports
// no line; it shows connected when the switch succeeds and idle when it fails. A click while it shows the
// switch does what a click on a connected line does: it drops the line for good, and the next click
// connects again. Polls every 250 ms, so that a failure (ten polls without a line) comes soon.
TEST_F(LinesSwitchTest, TheCircleShowsASwitchAsConnectedAndAClickDropsIt) {
  ASSERT_NO_FATAL_FAILURE(connectAndOpenLines(250));
  CircleWatch watch(circle(), [this] { return listsSwitching(); });

  // A switch that succeeds. The page reads no line once, a poll before the new line is up: the watch sees
  // what the circle shows then.
  ASSERT_NO_FATAL_FAILURE(tapRow(videoList(), kJia));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !listsSwitching(); }, 15000));
  EXPECT_EQ(LoadingOverlay::currentText(), success(QStringLiteral("影音甲")));
  EXPECT_TRUE(circle()->connected());
  EXPECT_EQ(watch.idleWhileSwitching, 0);

  // A switch that fails: 03's line is refused, ten polls see no line, "切换失败！", and the circle is idle.
  {
    EventRecorder failed(Events::openConnectFail);
    ASSERT_NO_FATAL_FAILURE(showList(true));
    ASSERT_NO_FATAL_FAILURE(tapRow(gameList(), kGame3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() > 0; }, 20000));
    EXPECT_EQ(watch.idleWhileSwitching, 0);
    EXPECT_EQ(LoadingOverlay::currentText(), "切换失败！");
    EXPECT_FALSE(listsSwitching());
    ASSERT_TRUE(QTest::qWaitFor([&] { return circleShowsIdle(); }, 3000));
    EXPECT_EQ(daemonCode(), helperd::kIdle);
  }

  // A click while the switch waits for its new line (丙's never answers), after the page read no line.
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 20000));
  ASSERT_NO_FATAL_FAILURE(showList(false));
  ASSERT_NO_FATAL_FAILURE(tapRow(videoList(), kBing));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->switchTicks() > 0; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemonCode() == helperd::kConnecting; }, 3000));
  EXPECT_TRUE(circle()->connected());
  EXPECT_EQ(watch.idleWhileSwitching, 0);
  clickCircle();
  EXPECT_TRUE(circleShowsIdle());
  EXPECT_FALSE(listsSwitching());
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemonCode() == helperd::kIdle; }, 1500));
  // Longer than a poll of the page and of the lists: whatever still waited would have built its line.
  QTest::qWait(2500);
  EXPECT_EQ(daemonCode(), helperd::kIdle);
  EXPECT_TRUE(circleShowsIdle());
  EXPECT_NE(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 20000));
  EXPECT_EQ(daemonCode(), helperd::kUp);
}

}  // namespace
