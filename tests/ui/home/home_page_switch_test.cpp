// The home page and the node lists switching lines together, through the real host and helper daemon with
// the product's timings: a node tapped while the circle connects, a click while a switch runs, an old line
// that never goes down, and a click while the daemon runs a line the page does not show.
#include <QTcpServer>
#include <array>

#include "ui/home/home_daemon_fixture.h"
#include "ui/pages/nodes/expansion_item_widget.h"
#include "ui/pages/nodes/node_list_page.h"
#include "ui/pages/nodes/node_switch.h"

using namespace home_test;

namespace {

// The nodes A, B and C: a TCP listener for each one's line, and probe answers `probeMs`, 30 ms later and
// 60 ms later, so A is chosen and B is next in the failover order.
struct ThreeNodes {
  explicit ThreeNodes(int probeMs = 0)
      : pings({testing_udp::NodeSpec::after(probeMs), testing_udp::NodeSpec::after(probeMs + 30),
               testing_udp::NodeSpec::after(probeMs + 60)}) {}
  bool listen() {
    return a.listen(QHostAddress::LocalHost, 0) && b.listen(QHostAddress::LocalHost, 0) &&
           c.listen(QHostAddress::LocalHost, 0);
  }
  testing_udp::UdpResponders pings;
  QTcpServer a, b, c;
};

class HomeSwitchTest : public HomeWithDaemonTest {
 protected:
  static constexpr qint64 kA = 301, kB = 302, kC = 303;

  void SetUp() override {
    // A node that never answers keeps the daemon connecting well past the moments a case acts in.
    connectTimeoutMs = 4000;
    HomeWithDaemonTest::SetUp();
  }
  void TearDown() override {
    lists.reset();
    HomeWithDaemonTest::TearDown();
  }

  // The video nodes A, B and C at these TCP ports, answering the probe in `pings`' order of their specs.
  void serveVideoNodes(const std::array<quint16, 3>& ports, const testing_udp::UdpResponders& pings) {
    const QStringList names = {QStringLiteral("影音东京01"), QStringLiteral("影音大阪02"),
                               QStringLiteral("影音京都03")};
    QList<NodeInfoEntity> nodes;
    for (int i = 0; i < 3; ++i) {
      NodeInfoEntity n = node(kA + i, names[i], QStringLiteral("127.0.0.1"));
      n.nodePort = ports[size_t(i)];
      n.pingPort = pings.port(size_t(i));
      nodes.append(n);
    }
    fake.setData("/api/app/client/area_list",
                 Json{{"games", Json::array({areaJson(1, QStringLiteral("游戏"), {})})},
                      {"videos", Json::array({areaJson(2, QStringLiteral("影音"), nodes)})}});
  }

  void createPage() {
    page = std::make_unique<HomePage>(std::make_shared<MainPageVM>(), HomePage::Options{}, &hostWindow());
    page->setGeometry(0, 0, 760, 580);
    page->show();
  }
  HomePageVM* vm() const { return page->viewModel(); }
  ConnectCircle* circle() const { return page->findChild<ConnectCircle*>(QStringLiteral("connectCircle")); }
  void clickCircle() { QTest::mouseClick(circle(), Qt::LeftButton, {}, circle()->rect().center()); }

  // The video lines as the node-list page opens them, over what the home page knows at this moment.
  void openLines() {
    lists =
        std::make_unique<MovieNodePage>(vm()->areaResult, vm()->selectNodeInfo(), listOptions, &hostWindow());
    lists->setGeometry(0, 0, 622, 500);
    lists->show();
  }
  void tapLine(qint64 nodeId) {
    ExpansionItemWidget* row = lists->rowFor(nodeId);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  }

  int daemonCode() const { return daemon->session().processCode(); }
  // The TCP port of the node the daemon was last given.
  int daemonPort() const {
    const auto& n = daemon->session().node();
    return n ? n->port : 0;
  }
  static bool spinnerShown() { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Loading; }

  // While set, the daemon's line does not go down: a "stop" finds it up again at once.
  void holdTheLine(bool hold) {
    QObject::disconnect(_hold);
    if (!hold) return;
    _hold = QObject::connect(&daemon->session(), &helperd::ProxySession::processCodeChanged,
                             &daemon->session(), [this](int code) {
                               if (code == helperd::kIdle) daemon->session().forceProcessCode(helperd::kUp);
                             });
  }

  // After a click that dropped the line: it stays down, the page shows idle without a spinner, and the
  // next click connects again.
  void expectDownForGoodThenConnectAgain() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemonCode() == helperd::kIdle; }, 1500)) << daemonCode();
    // Longer than a poll of the page and of the lists: whatever still waited would have built its line.
    QTest::qWait(2500);
    EXPECT_EQ(daemonCode(), helperd::kIdle);
    EXPECT_FALSE(vm()->isConnected());
    EXPECT_FALSE(circle()->connected());
    EXPECT_EQ(circle()->countdown(), 0);
    EXPECT_FALSE(spinnerShown());
    if (lists) {
      EXPECT_FALSE(lists->isSwitching());
    }

    clickCircle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 20000));
    EXPECT_EQ(daemonCode(), helperd::kUp);
    clickCircle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemonCode() == helperd::kIdle; }, 5000));
  }

  void endCase() {
    holdTheLine(false);
    lists.reset();
    page.reset();
    closeAllDialogs();
    LoadingOverlay::dismiss();
    fake.clearRequests();
  }

  NodeListPage::Options listOptions;  // the product's timings
  std::unique_ptr<MovieNodePage> lists;

 private:
  QMetaObject::Connection _hold;
};

// A node tapped in the lists while the circle's connect attempt runs takes the line over: the attempt ends
// (its node choice and failover order build nothing, its count stops), the daemon ends on the tapped node
// and the page shows it connected. A click then drops the line for good, and the next click connects again.
// The lines tab opens only while the daemon reports a line up, so a hand taps with the chosen line or the
// failover's line up, before the page's next poll; the other two moments are the page's to survive too.
TEST_F(HomeSwitchTest, ANodeTappedDuringAConnectAttemptTakesOverAndTheCircleDropsIt) {
  enum class When { choosing, upBeforeThePoll, failoverUpBeforeTheNextPoll, connectingAfterThePoll };
  struct Case {
    const char* what;
    When when;
  };
  const Case cases[] = {
      {"while the node is chosen", When::choosing},
      {"with the chosen line up, before the page's first poll", When::upBeforeThePoll},
      {"with the failover's line up, before the page's next poll", When::failoverUpBeforeTheNextPoll},
      {"after the page's first poll, with the chosen line still connecting", When::connectingAfterThePoll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A answers the probe first and is chosen, B is next in the failover order; C is tapped. A accepts its
    // connection, refuses it, or never answers it.
    const int probeMs = c.when == When::choosing ? 600 : 0;
    ThreeNodes nodes(probeMs);
    HangingListener hangingA;
    ASSERT_TRUE(nodes.listen());
    const quint16 portA = c.when == When::connectingAfterThePoll        ? quint16(hangingA.port())
                          : c.when == When::failoverUpBeforeTheNextPoll ? closedPort()
                                                                        : nodes.a.serverPort();
    serveVideoNodes({portA, nodes.b.serverPort(), nodes.c.serverPort()}, nodes.pings);

    createPage();
    clickCircle();
    switch (c.when) {
      case When::choosing:
        ASSERT_TRUE(QTest::qWaitFor([&] { return !nodes.pings.received(0).isEmpty(); }, 10000));
        ASSERT_EQ(daemonCode(), helperd::kIdle);
        break;
      case When::upBeforeThePoll:
        ASSERT_TRUE(QTest::qWaitFor([&] { return daemonCode() == helperd::kUp; }, 10000));
        // As a hand moves to the lists: well before the page's poll, a second after the build.
        QTest::qWait(300);
        break;
      case When::failoverUpBeforeTheNextPoll:
        // The first poll found A refused and built B.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return daemonCode() == helperd::kUp && daemonPort() == nodes.b.serverPort(); }, 10000));
        QTest::qWait(300);
        break;
      case When::connectingAfterThePoll:
        ASSERT_TRUE(QTest::qWaitFor([&] { return daemonCode() == helperd::kConnecting; }, 10000));
        QTest::qWait(1500);  // the page's first poll, a second after the build, saw the line connecting
        ASSERT_EQ(daemonCode(), helperd::kConnecting);
        break;
    }
    ASSERT_FALSE(vm()->isConnected());
    ASSERT_NE(vm()->countdownCount(), 0);
    openLines();
    ASSERT_NO_FATAL_FAILURE(tapLine(kC));
    EXPECT_EQ(vm()->countdownCount(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !lists->isSwitching(); }, 15000))
        << "daemon " << daemonCode() << " on port " << daemonPort() << ", C at " << nodes.c.serverPort();
    EXPECT_EQ(LoadingOverlay::currentText(), "切换到影音京都03网路成功，快去试一试吧！");
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected() && !page->isSwitching(); }, 5000));
    // Long enough for the attempt's node choice or failover order to have built another line.
    QTest::qWait(2500);
    EXPECT_EQ(daemonCode(), helperd::kUp);
    EXPECT_EQ(daemonPort(), nodes.c.serverPort());
    EXPECT_TRUE(circle()->connected());
    EXPECT_EQ(circle()->countdown(), 0);
    ASSERT_TRUE(vm()->selectNodeInfo());
    EXPECT_EQ(vm()->selectNodeInfo()->nodeId, kC);
    EXPECT_FALSE(spinnerShown());

    clickCircle();
    EXPECT_FALSE(vm()->isConnected());
    ASSERT_NO_FATAL_FAILURE(expectDownForGoodThenConnectAgain());
    endCase();
  }
}

// A click on the circle while the lists' switch still waits, for the old line to go down or for the new one
// to come up, ends the switch with the line: the daemon stays down, the spinner goes, the next click
// connects.
TEST_F(HomeSwitchTest, AClickDuringASwitchEndsItAndNothingBuildsALineAfterIt) {
  struct Case {
    const char* what;
    bool oldLineHolds;  // otherwise the new line keeps connecting
  };
  for (const Case c :
       {Case{"the old line has not gone down", true}, Case{"the new line is connecting", false}}) {
    SCOPED_TRACE(c.what);
    ThreeNodes nodes;
    HangingListener hangingB;
    ASSERT_TRUE(nodes.listen());
    const quint16 portB = c.oldLineHolds ? nodes.b.serverPort() : quint16(hangingB.port());
    serveVideoNodes({nodes.a.serverPort(), portB, nodes.c.serverPort()}, nodes.pings);
    createPage();
    clickCircle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 15000));
    ASSERT_EQ(daemonPort(), nodes.a.serverPort());

    holdTheLine(c.oldLineHolds);
    openLines();
    ASSERT_NO_FATAL_FAILURE(tapLine(kB));
    ASSERT_TRUE(spinnerShown());
    if (c.oldLineHolds) {
      // The page's poll finds the old line up and shows it connected; the lists still wait for it to go.
      QTest::qWait(2500);
      ASSERT_TRUE(lists->isSwitching());
      ASSERT_TRUE(vm()->isConnected());
      holdTheLine(false);
    } else {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return daemonCode() == helperd::kConnecting && daemonPort() == hangingB.port(); }, 5000));
    }
    ASSERT_TRUE(lists->isSwitching());

    clickCircle();
    EXPECT_FALSE(spinnerShown());
    EXPECT_FALSE(lists->isSwitching());
    ASSERT_NO_FATAL_FAILURE(expectDownForGoodThenConnectAgain());
    EXPECT_NE(LoadingOverlay::currentText(), "切换到影音大阪02网路成功，快去试一试吧！");
    endCase();
  }
}

// An old line that never goes down bounds the lists' wait like a new line that never comes up: ten polls,
// then "切换失败！" in place of the spinner. The new node is never built; the page shows the line that runs.
TEST_F(HomeSwitchTest, AnOldLineThatNeverGoesDownEndsTheSwitchWithItsFailure) {
  listOptions.switchPollMs = 300;
  ThreeNodes nodes;
  ASSERT_TRUE(nodes.listen());
  serveVideoNodes({nodes.a.serverPort(), nodes.b.serverPort(), nodes.c.serverPort()}, nodes.pings);
  createPage();
  clickCircle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 15000));

  holdTheLine(true);
  openLines();
  QElapsedTimer sinceTap;
  sinceTap.start();
  ASSERT_NO_FATAL_FAILURE(tapLine(kB));
  ASSERT_TRUE(spinnerShown());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !lists->isSwitching(); }, 15000));
  EXPECT_GE(sinceTap.elapsed(), NodeSwitch::kPhasePolls * listOptions.switchPollMs * 95 / 100);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Toast);
  EXPECT_EQ(LoadingOverlay::currentText(), "切换失败！");
  EXPECT_EQ(daemonCode(), helperd::kUp);
  EXPECT_EQ(daemonPort(), nodes.a.serverPort());
  EXPECT_EQ(lists->selectNode()->nodeId, kA);
  EXPECT_TRUE(vm()->isConnected());
  EXPECT_FALSE(page->isSwitching());

  holdTheLine(false);
  clickCircle();
  ASSERT_NO_FATAL_FAILURE(expectDownForGoodThenConnectAgain());
  endCase();
}

// The daemon runs a line the page does not show (left from before the page, or brought up behind it): a
// click takes a line that is up as the page's connection and stops any other, so the next click connects.
TEST_F(HomeSwitchTest, AClickTakesUpOrStopsALineThePageDoesNotShow) {
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "a line up" : "a line still connecting");
    ThreeNodes nodes;
    HangingListener hanging;
    ASSERT_TRUE(nodes.listen());
    serveVideoNodes({nodes.a.serverPort(), nodes.b.serverPort(), nodes.c.serverPort()}, nodes.pings);
    const int port = up ? nodes.c.serverPort() : hanging.port();
    ASSERT_TRUE(daemon->session().buildProxy(QStringLiteral("openc://127.0.0.1:%1").arg(port), 0));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return daemonCode() == (up ? helperd::kUp : helperd::kConnecting); }, 5000));
    createPage();

    clickCircle();
    if (up) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 3000));
      EXPECT_TRUE(circle()->connected());
      EXPECT_EQ(daemonCode(), helperd::kUp);
      EXPECT_EQ(daemonPort(), port);
      clickCircle();
      EXPECT_FALSE(vm()->isConnected());
    } else {
      EXPECT_FALSE(vm()->isConnected());
    }
    ASSERT_NO_FATAL_FAILURE(expectDownForGoodThenConnectAgain());
    endCase();
  }
}

}  // namespace
