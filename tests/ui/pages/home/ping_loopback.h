#pragma once
// Node choice against fake nodes on the loopback range, with the real UDP probe.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "ipc/udp_responder.h"
#include "ui/pages/home/home_page_ping.h"

#include "ping_bindings.h"

namespace ping_loopback {

// The view-model fields a choice works on, bound to a HomePagePing with the real probe.
struct Harness : PingFields {
  std::unique_ptr<HomePagePing> ping = makePing();
};

inline NodeInfoEntity nodeAt(qint64 id, const QString& ip, quint16 pingPort, qint64 weight = 0) {
  NodeInfoEntity n;
  n.nodeId = id;
  n.nodeName = QStringLiteral("line %1").arg(id);
  n.nodeIP = ip;
  n.nodePort = 443;
  n.pingPort = pingPort;
  n.weight = weight;
  return n;
}

inline AreaInfoEntity areaOf(QList<NodeInfoEntity> nodes) {
  AreaInfoEntity a;
  a.areaId = 1;
  a.nodes = std::move(nodes);
  return a;
}

struct Timing {
  std::optional<NodeInfoEntity> chosen;
  bool finished = false;
  qint64 totalMs = 0;       // from the call to the answer
  qint64 startCostUs = 0;   // time spent inside the call itself
  qint64 longestGapMs = 0;  // longest pause between ticks of a 10 ms UI-thread heartbeat
};

// Runs one choice while a 10 ms heartbeat timer ticks on the same thread. The wait is a plain event loop:
// QTest's waits sleep between event batches, which would show up as stalls and slow the probes down.
inline Timing timedChoice(Harness& h, int waitMs = 10000) {
  Timing t;
  QElapsedTimer clock;
  QElapsedTimer sinceTick;
  QEventLoop loop;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(10);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    t.longestGapMs = std::max(t.longestGapMs, sinceTick.elapsed());
    sinceTick.restart();
  });
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  heartbeat.start();
  QTimer::singleShot(30, &loop, [&] {  // let the heartbeat settle, then start
    t.longestGapMs = 0;
    sinceTick.start();
    clock.start();
    h.ping->_getShortestPing(h.areas, [&](std::optional<NodeInfoEntity> n) {
      t.chosen = std::move(n);
      t.totalMs = clock.elapsed();
      t.finished = true;
      loop.quit();
    });
    t.startCostUs = clock.nsecsElapsed() / 1000;
  });
  loop.exec();
  heartbeat.stop();
  if (t.finished) t.longestGapMs = std::max(t.longestGapMs, sinceTick.elapsed());
  return t;
}

// `count` nodes on 127.0.0.1, every `silentEvery`-th silent (0: none), the others answering after
// `delayOf(i)` ms.
inline std::vector<testing_udp::NodeSpec> manyNodes(int count, int silentEvery, int (*delayOf)(int)) {
  std::vector<testing_udp::NodeSpec> specs;
  for (int i = 0; i < count; ++i) {
    if (silentEvery > 0 && i % silentEvery == silentEvery - 1)
      specs.push_back(testing_udp::NodeSpec::silent());
    else
      specs.push_back(testing_udp::NodeSpec::after(delayOf(i)));
  }
  return specs;
}

inline QList<NodeInfoEntity> nodesFor(const testing_udp::UdpResponders& responders) {
  QList<NodeInfoEntity> nodes;
  for (size_t i = 0; i < responders.size(); ++i)
    nodes << nodeAt(qint64(i) + 1, QStringLiteral("127.0.0.1"), responders.port(i), qint64(i % 3));
  return nodes;
}

}  // namespace ping_loopback
