// The home page through the whole stack: the real latency probe against UDP nodes on loopback, the fake
// service, the host's channel handler on its own thread, the daemon client and the helper daemon on a
// private socket, which counts a node as up once its TCP address answers.
#include <QSignalSpy>

#include "ui/home/home_daemon_fixture.h"
#include "ui/pages/home/proxy_mode_dialog.h"

using namespace home_test;

namespace {

TEST_F(HomeWithDaemonTest, FailsOverFromARefusingNodeAndConnects) {
  // Node A answers the probe at once but refuses its connection; node B answers later and accepts.
  testing_udp::UdpResponders pings({testing_udp::NodeSpec::after(0), testing_udp::NodeSpec::after(40)});
  QTcpServer nodeB;
  ASSERT_TRUE(nodeB.listen(QHostAddress::LocalHost, 0));
  NodeInfoEntity a = node(301, QStringLiteral("影音东京01"), QStringLiteral("127.0.0.1"));
  a.nodePort = closedPort();
  a.pingPort = pings.port(0);
  NodeInfoEntity b = node(302, QStringLiteral("影音大阪02"), QStringLiteral("127.0.0.1"));
  b.nodePort = nodeB.serverPort();
  b.pingPort = pings.port(1);
  fake.setData("/api/app/client/area_list",
               Json{{"games", Json::array({areaJson(1, QStringLiteral("游戏"), {})})},
                    {"videos", Json::array({areaJson(2, QStringLiteral("影音"), {a, b})})}});

  HomePage::Options options;  // the product's timings and the real probe
  auto mainVM = std::make_shared<MainPageVM>();
  page = std::make_unique<HomePage>(mainVM, options, &hostWindow());
  page->setGeometry(0, 0, 760, 580);
  page->show();
  auto* circle = page->findChild<ConnectCircle*>(QStringLiteral("connectCircle"));
  QTest::mouseClick(circle, Qt::LeftButton, {}, circle->rect().center());

  ASSERT_TRUE(QTest::qWaitFor([&] { return page->viewModel()->isConnected(); }, 15000));
  EXPECT_EQ(page->viewModel()->selectNodeInfo()->nodeId, 302);
  EXPECT_EQ(mainVM->selectNode->nodeId, 302);
  EXPECT_EQ(daemon->session().processCode(), helperd::kUp);
  EXPECT_EQ(page->findChild<HomeBarBox*>(QStringLiteral("lineBox"))->text(), "线路：影音大阪02");
  // Both nodes were probed three times; the report named the faster one.
  EXPECT_EQ(pings.received(0).size(), 3);
  EXPECT_EQ(pings.received(1).size(), 3);
  EXPECT_EQ(fake.requestsTo("/api/app/client/report_ping").first().json()["nodeId"], 301);
  EXPECT_EQ(page->viewModel()->countdownCount(), 0);

  // A click drops the connection at the daemon.
  QTest::mouseClick(circle, Qt::LeftButton, {}, circle->rect().center());
  EXPECT_FALSE(page->viewModel()->isConnected());
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->session().processCode() == helperd::kIdle; }, 5000));
}

// With the product's timings, the real host and the helper daemon: while a mode switch builds its new line,
// the daemon reports that the subscription is used up, or goes away. The switch ends at the next poll: the
// overlay that masks the window goes, the circle returns to idle, and a click reaches the page.
TEST_F(HomeWithDaemonTest, AModeSwitchEndsAtOnceWhenTheDaemonEndsTheConnectionOrGoesAway) {
  struct Case {
    const char* what;
    bool daemonGoes;  // otherwise it reports 7
  };
  for (const Case c : {Case{"subscription used up", false}, Case{"daemon gone", true}}) {
    SCOPED_TRACE(c.what);
    if (!daemon) {
      ASSERT_NO_FATAL_FAILURE(startDaemon());
    }
    SpUtil::instance().setProxyMode(0);
    testing_udp::UdpResponders pings({testing_udp::NodeSpec::after(0), testing_udp::NodeSpec::after(0)});
    QTcpServer videoNode;
    ASSERT_TRUE(videoNode.listen(QHostAddress::LocalHost, 0));
    HangingListener gameNode;  // the new line keeps connecting
    NodeInfoEntity v = node(401, QStringLiteral("影音东京01"), QStringLiteral("127.0.0.1"));
    v.nodePort = videoNode.serverPort();
    v.pingPort = pings.port(0);
    NodeInfoEntity g = node(402, QStringLiteral("东京游戏01"), QStringLiteral("127.0.0.1"));
    g.nodePort = gameNode.port();
    g.pingPort = pings.port(1);
    fake.setData("/api/app/client/area_list",
                 Json{{"games", Json::array({areaJson(1, QStringLiteral("游戏"), {g})})},
                      {"videos", Json::array({areaJson(2, QStringLiteral("影音"), {v})})}});

    HomePage::Options options;  // the product's timings and the real probe
    page = std::make_unique<HomePage>(std::make_shared<MainPageVM>(), options, &hostWindow());
    page->setGeometry(0, 0, 760, 580);
    page->show();
    auto* circle = page->findChild<ConnectCircle*>(QStringLiteral("connectCircle"));
    QTest::mouseClick(circle, Qt::LeftButton, {}, circle->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->viewModel()->isConnected(); }, 15000));

    page->onProxyModeChosen(ProxyModeDialog::game);
    ASSERT_TRUE(LoadingOverlay::blocksInput());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return daemon->session().processCode() == helperd::kConnecting; }, 10000));
    if (c.daemonGoes)
      daemon.reset();
    else
      daemon->session().forceProcessCode(7);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isSwitching(); }, 3000));
    EXPECT_FALSE(LoadingOverlay::blocksInput());
    EXPECT_EQ(openAlerts(), c.daemonGoes ? QStringList{} : QStringList{"账号过期|您的账号已过期，请续费"});
    closeAllDialogs();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !page->isPolling() && !page->viewModel()->isConnected(); }, 5000));
    EXPECT_FALSE(circle->connected());
    EXPECT_EQ(circle->countdown(), 0);
    if (daemon) {
      EXPECT_EQ(daemon->session().processCode(), helperd::kIdle);
    }

    QSignalSpy clicks(circle, &ConnectCircle::clicked);
    clickThroughWindow(circle);
    EXPECT_EQ(clicks.count(), 1);
    page.reset();
    fake.clearRequests();
  }
}

}  // namespace
