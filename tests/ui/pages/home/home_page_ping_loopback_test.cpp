// Node choice end to end: the real UDP probe against fake nodes on the loopback range.
#include <gtest/gtest.h>

#include <cstdio>

#include "ui/pages/home/ping_loopback.h"

using namespace ping_loopback;
using testing_udp::NodeSpec;
using testing_udp::UdpResponders;

namespace {

NodeSpec at(const char* ip, int delayMs, QByteArray reply = QByteArray("\x53\x54\x46\x01\x00", 5)) {
  NodeSpec s = NodeSpec::after(delayMs, std::move(reply));
  s.bindAddress = QHostAddress(QString::fromLatin1(ip));
  return s;
}

}  // namespace

TEST(NodeChoiceLoopback, VideoModePrefersTheHeavierNodeWithinDelayMill) {
  NodeSpec silent = NodeSpec::silent();
  UdpResponders nodes({
      NodeSpec::after(20, QByteArray("\x53\x54\x46\x01\x07", 5)),  // 1: fastest, light
      NodeSpec::after(40, QByteArray("\x53\x54\x46\x01\x02", 5)),  // 2: within 50 ms of the fastest, heavier
      NodeSpec::after(150),                                        // 3: heavier still, too slow
      silent,                                                      // 4: heaviest, silent
      NodeSpec::after(5, QByteArray("pong", 4)),                   // 5: a host name: never probed
  });
  Harness h;
  h.mode = 0;
  h.delayMill = 50;
  h.areas->videos = QList<AreaInfoEntity>{areaOf({
      nodeAt(1, "127.0.0.1", nodes.port(0), 1),
      nodeAt(2, "127.0.0.1", nodes.port(1), 5),
      nodeAt(3, "127.0.0.1", nodes.port(2), 7),
      nodeAt(4, "127.0.0.1", nodes.port(3), 9),
      nodeAt(5, "localhost", nodes.port(4), 9),
  })};

  const Timing t = timedChoice(h);
  ASSERT_TRUE(t.finished);
  ASSERT_TRUE(t.chosen);
  EXPECT_EQ(t.chosen->nodeId, 2);
  ASSERT_EQ(h.pingList.size(), 2);
  EXPECT_EQ(h.pingList[0].nodeId, 1);
  EXPECT_EQ(h.pingList[0].state, 7);
  EXPECT_GE(*h.pingList[0].mill, 19);
  EXPECT_LT(*h.pingList[0].mill, 60);
  EXPECT_EQ(h.pingList[1].nodeId, 3);
  EXPECT_GE(*h.pingList[1].mill, 149);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].nodeId, 2);
  EXPECT_EQ(h.reports[0].dst, "127.0.0.1");
  EXPECT_GE(h.reports[0].mill, 39);
  EXPECT_LT(h.reports[0].mill, 90);
  EXPECT_EQ(nodes.received(1).size(), 3) << "three probes per node";
  EXPECT_EQ(nodes.received(3).size(), 3);
  EXPECT_TRUE(nodes.received(4).isEmpty());
  // The silent node sets the pace: three time-outs one after another.
  EXPECT_GE(t.totalMs, 1490);
  EXPECT_LT(t.totalMs, 2200);
  std::printf("[ loopback ] video choice: %lld ms, longest heartbeat gap %lld ms\n", t.totalMs,
              t.longestGapMs);
}

TEST(NodeChoiceLoopback, IPv6NodesAreProbedAndChosenLikeIPv4Ones) {
  UdpResponders nodes({
      at("127.0.0.1", 120),                                  // 1: IPv4, slower
      at("::1", 20, QByteArray("\x53\x54\x46\x01\x04", 5)),  // 2: IPv6, fastest
      at("::1", 60),                                         // 3: IPv6
  });
  Harness h;
  h.mode = 0;
  h.areas->videos = QList<AreaInfoEntity>{areaOf({
      nodeAt(1, "127.0.0.1", nodes.port(0)),
      nodeAt(2, "::1", nodes.port(1)),
      nodeAt(3, "::1", nodes.port(2)),
  })};

  const Timing t = timedChoice(h);
  ASSERT_TRUE(t.finished);
  ASSERT_TRUE(t.chosen);
  EXPECT_EQ(t.chosen->nodeId, 2) << "the fastest node is an IPv6 one";
  EXPECT_EQ(nodes.received(1).size(), 3) << "three probes per node";
  ASSERT_EQ(h.pingList.size(), 2);
  EXPECT_EQ(h.pingList[0].nodeId, 3);
  EXPECT_GE(*h.pingList[0].mill, 59);
  EXPECT_EQ(h.pingList[1].nodeId, 1);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].dst, "::1");
  EXPECT_GE(h.reports[0].mill, 19);
  EXPECT_LT(h.reports[0].mill, 60);
}

TEST(NodeChoiceLoopback, GameModeUsesAFastVideoNodeAsGameLine) {
  UdpResponders nodes({
      at("127.0.0.11", 80),  // game 1
      at("127.0.0.12", 60),  // game 2
      at("127.0.0.21", 15),  // video 11: an extra game line
      at("127.0.0.12", 1),   // video 12: shares game 2's IP, so it is not probed
  });
  Harness h;
  h.mode = 1;
  h.delayMill = 100;  // not used in the game-like modes
  h.areas->games = QList<AreaInfoEntity>{areaOf({
      nodeAt(1, "127.0.0.11", nodes.port(0), 0),
      nodeAt(2, "127.0.0.12", nodes.port(1), 0),
  })};
  h.areas->videos = QList<AreaInfoEntity>{areaOf({
      nodeAt(11, "127.0.0.21", nodes.port(2), 0),
      nodeAt(12, "127.0.0.12", nodes.port(3), 0),
  })};

  const Timing t = timedChoice(h);
  ASSERT_TRUE(t.chosen);
  EXPECT_EQ(t.chosen->nodeId, -11);
  EXPECT_EQ(t.chosen->nodeType, 1);
  EXPECT_EQ(t.chosen->nodeIP, "127.0.0.21");
  EXPECT_EQ(t.chosen->pingPort, nodes.port(2));
  ASSERT_EQ(h.gameOtherNodes.size(), 1);
  EXPECT_EQ(h.gameOtherNodes[0], *t.chosen);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].nodeId, 11);
  EXPECT_EQ(h.reports[0].dst, "127.0.0.21");
  ASSERT_EQ(h.pingList.size(), 2);
  EXPECT_EQ(h.pingList[0].nodeId, 2);
  EXPECT_EQ(h.pingList[0].type, 1);
  EXPECT_EQ(h.pingList[1].nodeId, 1);
  EXPECT_TRUE(nodes.received(3).isEmpty());
  EXPECT_LT(t.totalMs, 600) << "no node is silent: three answers of at most 80 ms each";
}

TEST(NodeChoiceLoopback, TwoHundredNodesDoNotStallTheUiThread) {
  UdpResponders nodes(manyNodes(200, 4, [](int i) { return 1 + i % 30; }));
  Harness h;
  h.areas->videos = QList<AreaInfoEntity>{areaOf(nodesFor(nodes))};
  const Timing t = timedChoice(h);
  ASSERT_TRUE(t.finished);
  ASSERT_TRUE(t.chosen);
  EXPECT_EQ(h.pingList.size(), 150 - 1);
  std::printf(
      "[ loopback ] 200 nodes, 50 silent: choice %lld ms, start %lld us, longest heartbeat gap %lld ms\n",
      t.totalMs, t.startCostUs, t.longestGapMs);
  EXPECT_LT(t.longestGapMs, 300) << "a blocking choice would stall for whole probe time-outs";
  EXPECT_LT(t.totalMs, 3000);
}

// The probing runs on a thread of its own: while the page's thread is busy, the probes are still sent and
// answered on time, so the latencies measured are the nodes' own and not the page's business.
TEST(NodeChoiceLoopback, ProbesKeepTimeWhileThePageThreadIsBusy) {
  UdpResponders nodes(manyNodes(20, 0, [](int i) { return 1 + i % 3; }));
  Harness h;
  h.areas->videos = QList<AreaInfoEntity>{areaOf(nodesFor(nodes))};
  std::optional<NodeInfoEntity> chosen;
  bool finished = false;
  h.ping->_getShortestPing(h.areas, [&](std::optional<NodeInfoEntity> n) {
    chosen = std::move(n);
    finished = true;
  });
  QThread::msleep(700);  // the page's thread does something else for a while
  // Meanwhile every node had all three of its probes, one after another.
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes.received(i).size(), 3) << "node " << i + 1;
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
  ASSERT_TRUE(chosen);
  ASSERT_EQ(h.pingList.size(), 19);
  for (const PingModelEntity& r : std::as_const(h.pingList)) EXPECT_LT(*r.mill, 400) << "node " << *r.nodeId;
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_LT(h.reports[0].mill, 400);
}

// Results come back in the order of the nodes whatever order the answers arrive in: equal latencies keep
// the list order, so the failover order is that of the area's node list.
TEST(NodeChoiceLoopback, EqualLatenciesKeepTheNodeListOrder) {
  UdpResponders nodes(manyNodes(40, 0, [](int i) { return i < 20 ? 200 : 0; }));
  Harness h;
  QList<NodeInfoEntity> list = nodesFor(nodes);
  for (auto& n : list) n.weight = 0;
  h.areas->videos = QList<AreaInfoEntity>{areaOf(list)};
  const Timing t = timedChoice(h);
  ASSERT_TRUE(t.chosen);
  ASSERT_EQ(h.pingList.size(), 39);
  // The 20 slow nodes (ids 1 to 20) come last; among nodes of equal latency, the list order holds.
  for (qsizetype i = 1; i < h.pingList.size(); ++i) {
    const PingModelEntity& a = h.pingList[i - 1];
    const PingModelEntity& b = h.pingList[i];
    EXPECT_LE(*a.mill, *b.mill);
    if (*a.mill == *b.mill) {
      EXPECT_LT(*a.nodeId, *b.nodeId);
    }
  }
  EXPECT_GE(*h.pingList.last().mill, 190);
}
