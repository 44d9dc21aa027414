// Timing of one node choice over 200 loopback nodes: median duration and the longest UI-thread stall.
// Prints its numbers. Run by hand for them; the test run sets ZARVO_BENCH_SMOKE=1, which makes one choice
// of each kind and checks only that it ends with a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QEventLoop>

#include "ui/pages/home/ping_loopback.h"

using namespace ping_loopback;
using testing_udp::UdpResponders;

namespace {

bool smokeRun() {
  return qEnvironmentVariable("ZARVO_BENCH_SMOKE") == QLatin1String("1");
}

struct Summary {
  qint64 medianMs;
  qint64 worstGapMs;
  qint64 medianStartUs;
};

Summary run(const char* name, int silentEvery, int runs) {
  if (smokeRun()) runs = 1;
  UdpResponders nodes(manyNodes(200, silentEvery, [](int) { return 0; }));
  Harness h;
  h.areas->videos = QList<AreaInfoEntity>{areaOf(nodesFor(nodes))};
  std::vector<qint64> totals;
  std::vector<qint64> starts;
  qint64 worstGap = 0;
  for (int i = 0; i < runs; ++i) {
    const Timing t = timedChoice(h);
    EXPECT_TRUE(t.finished);
    EXPECT_TRUE(t.chosen);
    totals.push_back(t.totalMs);
    starts.push_back(t.startCostUs);
    worstGap = std::max(worstGap, t.longestGapMs);
  }
  std::sort(totals.begin(), totals.end());
  std::sort(starts.begin(), starts.end());
  const Summary s{totals[totals.size() / 2], worstGap, starts[starts.size() / 2]};
  std::printf(
      "[ bench ] %s: %d runs, median %lld ms (min %lld, max %lld), start of a choice %lld us, "
      "longest UI-thread stall %lld ms\n",
      name, runs, s.medianMs, totals.front(), totals.back(), s.medianStartUs, s.worstGapMs);
  return s;
}

}  // namespace

// The heartbeat's own noise on this machine, with no choice running, for comparison.
TEST(NodeChoiceBench, IdleHeartbeat) {
  QElapsedTimer sinceTick;
  qint64 longest = 0;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(10);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTick.elapsed());
    sinceTick.restart();
  });
  QEventLoop loop;
  heartbeat.start();
  QTimer::singleShot(30, &loop, [&] {
    longest = 0;
    sinceTick.start();
  });
  QTimer::singleShot(1530, &loop, &QEventLoop::quit);
  loop.exec();
  std::printf("[ bench ] idle 10 ms heartbeat over 1.5 s: longest gap %lld ms\n", longest);
}

TEST(NodeChoiceBench, TwoHundredNodesAllAnswering) {
  run("200 nodes, all answering", 0, 15);
}

TEST(NodeChoiceBench, TwoHundredNodesQuarterSilent) {
  const Summary s = run("200 nodes, 50 silent", 4, 5);
  // Not a time limit: a choice with silent nodes that ended before their time-outs would be a wrong one.
  EXPECT_GE(s.medianMs, 1490);
}
