// The one-shot UDP latency probe against fake nodes on 127.0.0.1 and ::1.
#include "ipc/udp_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTest>
#include <QThread>

#include <memory>

#include "ipc/udp_responder.h"

using ipc::UdpProbeAnswer;
using testing_udp::NodeSpec;
using testing_udp::UdpResponders;

namespace {

struct Outcome {
  int calls = 0;
  std::optional<UdpProbeAnswer> answer;
  qint64 elapsedMs = -1;
};

// Starts a probe and returns a record that fills in when it ends.
std::shared_ptr<Outcome> probe(const QHostAddress& address, quint16 port,
                               int timeoutMs = ipc::kUdpProbeTimeoutMs, QObject* context = nullptr,
                               bool bestOfThree = false) {
  auto out = std::make_shared<Outcome>();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto done = [out, clock](std::optional<UdpProbeAnswer> a) {
    ++out->calls;
    out->answer = a;
    out->elapsedMs = clock->elapsed();
  };
  if (bestOfThree)
    ipc::sendUdpProbeBestOfThree(address, port, done, timeoutMs, context);
  else
    ipc::sendUdpProbe(address, port, done, timeoutMs, context);
  return out;
}

const QHostAddress kLoopback(QHostAddress::LocalHost);
const QHostAddress kLoopbackV6(QHostAddress::LocalHostIPv6);
// An IPv4 host written as an IPv6 address: no socket of the probe's can send to it.
const QHostAddress kMappedV4(QStringLiteral("::ffff:127.0.0.1"));

bool waitDone(const std::shared_ptr<Outcome>& out, int ms = 3000) {
  return testing_udp::waitUntil([&] { return out->calls > 0; }, ms);
}

int openFdCount() {
  return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

}  // namespace

TEST(UdpProbe, SendsTheFourProbeBytes) {
  UdpResponders nodes({NodeSpec::after(0)});
  auto out = probe(kLoopback, nodes.port(0));
  ASSERT_TRUE(waitDone(out));
  ASSERT_EQ(nodes.received(0).size(), 1);
  EXPECT_EQ(nodes.received(0).at(0), QByteArray("\x53\x54\x46\x01", 4));
}

TEST(UdpProbe, StateOnlyFromAFiveByteAnswer) {
  struct Case {
    const char* name;
    QByteArray reply;
    std::optional<quint8> state;
  };
  const std::vector<Case> cases = {
      {"5 bytes, 0xFF", QByteArray("\x53\x54\x46\x01\xFF", 5), 255},
      {"5 bytes, 0x00", QByteArray("\x00\x00\x00\x00\x00", 5), 0},
      {"5 bytes, other head", QByteArray("abcd\x07", 5), 7},
      {"4 bytes", QByteArray("\x53\x54\x46\x01", 4), std::nullopt},
      {"6 bytes", QByteArray("\x53\x54\x46\x01\xFF\x02", 6), std::nullopt},
      {"empty datagram", QByteArray(), std::nullopt},
  };
  std::vector<NodeSpec> specs;
  for (const auto& c : cases) specs.push_back(NodeSpec::after(0, c.reply));
  UdpResponders nodes(specs);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto out = probe(kLoopback, nodes.port(i));
    ASSERT_TRUE(waitDone(out));
    ASSERT_TRUE(out->answer.has_value()) << "an answer of any length counts";
    EXPECT_EQ(out->answer->state, cases[i].state);
    EXPECT_GE(out->answer->mill, 0);
    EXPECT_LT(out->answer->mill, 100);
  }
}

TEST(UdpProbe, NodesOfBothFamiliesAreMeasured) {
  struct Case {
    const char* name;
    NodeSpec node;
    // The answer's delay, or -1: silent.
    int delayMs;
    std::optional<quint8> state;
  };
  const std::vector<Case> cases = {
      {"IPv4 at once", NodeSpec::after(0, QByteArray("\x53\x54\x46\x01\x07", 5)), 0, 7},
      {"IPv6 at once", NodeSpec::after(0, QByteArray("\x53\x54\x46\x01\x09", 5)).on(kLoopbackV6), 0, 9},
      {"IPv4 after 150 ms", NodeSpec::after(150), 150, 0},
      {"IPv6 after 150 ms", NodeSpec::after(150).on(kLoopbackV6), 150, 0},
      {"IPv6, 4 bytes", NodeSpec::after(60, QByteArray("\x53\x54\x46\x01", 4)).on(kLoopbackV6), 60,
       std::nullopt},
      {"IPv6 silent", NodeSpec::silent().on(kLoopbackV6), -1, std::nullopt},
  };
  std::vector<NodeSpec> specs;
  for (const Case& c : cases) specs.push_back(c.node);
  UdpResponders nodes(specs);
  // All at once, as a node choice probes them.
  std::vector<std::shared_ptr<Outcome>> outs;
  for (size_t i = 0; i < cases.size(); ++i) outs.push_back(probe(cases[i].node.bindAddress, nodes.port(i)));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(waitDone(outs[i]));
    ASSERT_EQ(nodes.received(i).size(), 1) << "the probe was not sent";
    EXPECT_EQ(nodes.received(i).at(0), QByteArray("\x53\x54\x46\x01", 4));
    if (cases[i].delayMs < 0) {
      EXPECT_FALSE(outs[i]->answer);
      continue;
    }
    ASSERT_TRUE(outs[i]->answer) << "an answering node came back silent";
    EXPECT_GE(outs[i]->answer->mill, cases[i].delayMs - 2);
    EXPECT_LT(outs[i]->answer->mill, cases[i].delayMs + 150);
    EXPECT_EQ(outs[i]->answer->state, cases[i].state);
  }
}

TEST(UdpProbe, LatencyFollowsTheAnswerDelay) {
  UdpResponders nodes({NodeSpec::after(60), NodeSpec::after(200), NodeSpec::after(350)});
  // All three at once: each probe measures its own node.
  auto a = probe(kLoopback, nodes.port(0));
  auto b = probe(kLoopback, nodes.port(1));
  auto c = probe(kLoopback, nodes.port(2));
  ASSERT_TRUE(waitDone(a) && waitDone(b) && waitDone(c));
  ASSERT_TRUE(a->answer && b->answer && c->answer);
  EXPECT_GE(a->answer->mill, 58);
  EXPECT_LT(a->answer->mill, 210);
  EXPECT_GE(b->answer->mill, 198);
  EXPECT_LT(b->answer->mill, 350);
  EXPECT_GE(c->answer->mill, 348);
  EXPECT_LT(c->answer->mill, 490);
}

TEST(UdpProbe, LatencyIsTheAnswersArrivalNotWhenTheLoopGotToIt) {
  for (const QHostAddress& address : {kLoopback, kLoopbackV6}) {
    SCOPED_TRACE(address.toString().toStdString());
    UdpResponders nodes({NodeSpec::after(0).on(address)});
    auto out = probe(address, nodes.port(0));
    // The thread is busy elsewhere while the answer arrives: that wait is not the node's.
    QThread::msleep(300);
    ASSERT_TRUE(waitDone(out));
    ASSERT_TRUE(out->answer);
    EXPECT_GE(out->elapsedMs, 300);
    EXPECT_LT(out->answer->mill, 100);
    EXPECT_EQ(out->answer->state, std::optional<quint8>(0));
  }
}

TEST(UdpProbe, SilentNodeGivesNothingAfterTheTimeOut) {
  UdpResponders nodes({NodeSpec::silent(), NodeSpec::after(700), NodeSpec::silent()});
  auto silent = probe(kLoopback, nodes.port(0));
  auto late = probe(kLoopback, nodes.port(1));
  auto shortTimeout = probe(kLoopback, nodes.port(2), 120);
  ASSERT_TRUE(waitDone(silent) && waitDone(late) && waitDone(shortTimeout));
  EXPECT_FALSE(silent->answer);
  EXPECT_FALSE(late->answer) << "an answer after the time-out does not count";
  EXPECT_FALSE(shortTimeout->answer);
  EXPECT_GE(silent->elapsedMs, 490);
  EXPECT_LT(silent->elapsedMs, 800);
  EXPECT_GE(shortTimeout->elapsedMs, 115);
  EXPECT_LT(shortTimeout->elapsedMs, 400);
  // The late answer must not produce a second outcome.
  QTest::qWait(400);
  EXPECT_EQ(late->calls, 1);
}

TEST(UdpProbe, ClosedPortGivesNothing) {
  quint16 port;
  {
    QUdpSocket s;
    ASSERT_TRUE(s.bind(QHostAddress::LocalHost, 0));
    port = s.localPort();
  }
  auto out = probe(kLoopback, port);
  ASSERT_TRUE(waitDone(out));
  EXPECT_FALSE(out->answer);
  EXPECT_LT(out->elapsedMs, 800);
}

TEST(UdpProbe, GoesDirectWhateverTheApplicationProxy) {
  UdpResponders nodes({NodeSpec::after(0)});
  quint16 deadPort;
  {
    QUdpSocket s;
    ASSERT_TRUE(s.bind(QHostAddress::LocalHost, 0));
    deadPort = s.localPort();
  }
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", deadPort));
  auto out = probe(kLoopback, nodes.port(0));
  const bool finished = waitDone(out);
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(out->answer);
}

TEST(UdpProbe, OnlyTheFirstAnswerCounts) {
  NodeSpec twice = NodeSpec::after(0, QByteArray("\x53\x54\x46\x01\x05", 5));
  twice.repeats = 3;
  UdpResponders nodes({twice});
  auto out = probe(kLoopback, nodes.port(0));
  ASSERT_TRUE(waitDone(out));
  QTest::qWait(200);
  EXPECT_EQ(out->calls, 1);
  ASSERT_TRUE(out->answer);
  EXPECT_EQ(out->answer->state, 5);
}

TEST(UdpProbe, NothingWrittenIsSilentAndReportedLater) {
  // The IPv6 socket takes IPv6 only, so an IPv4 host written as IPv6 cannot be written to.
  auto out = probe(kMappedV4, 9);
  EXPECT_EQ(out->calls, 0) << "never delivered inside the call";
  ASSERT_TRUE(waitDone(out));
  EXPECT_FALSE(out->answer);
  EXPECT_LT(out->elapsedMs, 300) << "no wait for the time-out";
}

TEST(UdpProbe, SendsNoBroadcast) {
  testing_udp::AnyAddressCatcher catcher;
  ASSERT_TRUE(catcher.ready());
  // The limited broadcast and each network's own, which no check of the text can tell from a host.
  QList<QHostAddress> broadcasts{QHostAddress(QHostAddress::Broadcast)};
  broadcasts.append(testing_udp::networkBroadcasts());
  for (const QHostAddress& broadcast : std::as_const(broadcasts)) {
    SCOPED_TRACE(broadcast.toString().toStdString());
    auto out = probe(broadcast, catcher.port);
    ASSERT_TRUE(waitDone(out));
    EXPECT_FALSE(out->answer);
    EXPECT_LT(out->elapsedMs, 300) << "refused, not sent and waited for";
  }
  QTest::qWait(100);
  EXPECT_EQ(catcher.received(), 0) << "a broadcast went out and came back";
}

TEST(UdpProbe, UnboundSocketCountsAsSilent) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // New descriptors take the lowest free number: capping the limit at it leaves none for the probe.
  const int lowestFree = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto out = probe(kLoopback, 9);
  const int callsInside = out->calls;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(callsInside, 0);
  ASSERT_TRUE(waitDone(out));
  EXPECT_FALSE(out->answer);
  EXPECT_LT(out->elapsedMs, 300) << "no wait for the time-out";
}

TEST(UdpProbe, ClosesItsSocketOnEveryPath) {
  UdpResponders nodes({NodeSpec::after(0), NodeSpec::silent(), NodeSpec::after(0).on(kLoopbackV6)});
  QTest::qWait(50);
  const int before = openFdCount();
  std::vector<std::shared_ptr<Outcome>> outs;
  for (int i = 0; i < 20; ++i) {
    outs.push_back(probe(kLoopback, nodes.port(0)));
    outs.push_back(probe(kLoopback, nodes.port(1), 100));
    outs.push_back(probe(kMappedV4, 9));
    outs.push_back(probe(kLoopbackV6, nodes.port(2)));
  }
  EXPECT_GE(openFdCount(), before + 60) << "each probe has its own socket";
  for (auto& o : outs) ASSERT_TRUE(waitDone(o));
  QTest::qWait(50);  // let the finished probes be deleted
  EXPECT_EQ(openFdCount(), before);
}

TEST(UdpProbe, ManyConcurrentProbesEachGetTheirOwnAnswer) {
  std::vector<NodeSpec> specs;
  for (int i = 0; i < 100; ++i)
    specs.push_back(i % 4 == 3 ? NodeSpec::silent() : NodeSpec::after(100 + (i % 4) * 50));
  UdpResponders nodes(specs);
  std::vector<std::shared_ptr<Outcome>> outs;
  QElapsedTimer clock;
  clock.start();
  for (size_t i = 0; i < nodes.size(); ++i) outs.push_back(probe(kLoopback, nodes.port(i)));
  for (auto& o : outs) ASSERT_TRUE(waitDone(o));
  EXPECT_LT(clock.elapsed(), 1000) << "probes run side by side, not one after another";
  for (size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outs[i]->calls, 1);
    if (i % 4 == 3) {
      EXPECT_FALSE(outs[i]->answer);
    } else {
      ASSERT_TRUE(outs[i]->answer);
      const int delay = 100 + int(i % 4) * 50;
      EXPECT_GE(outs[i]->answer->mill, delay - 2);
      EXPECT_LT(outs[i]->answer->mill, delay + 150);
    }
  }
}

TEST(UdpProbe, DestroyedContextDropsTheOutcome) {
  UdpResponders nodes({NodeSpec::after(100)});
  auto context = std::make_unique<QObject>();
  auto out = probe(kLoopback, nodes.port(0), ipc::kUdpProbeTimeoutMs, context.get());
  context.reset();
  QTest::qWait(700);
  EXPECT_EQ(out->calls, 0);
}

TEST(UdpProbeBestOfThree, KeepsTheLowestLatency) {
  NodeSpec varying;
  varying.delaysMs = {250, 40, 120};
  NodeSpec lateStarter;
  lateStarter.delaysMs = {-1, -1, 30};
  UdpResponders nodes({varying, lateStarter, NodeSpec::silent()});
  auto best = probe(kLoopback, nodes.port(0), 500, nullptr, true);
  auto late = probe(kLoopback, nodes.port(1), 200, nullptr, true);
  auto none = probe(kLoopback, nodes.port(2), 200, nullptr, true);
  ASSERT_TRUE(waitDone(best) && waitDone(late) && waitDone(none));
  ASSERT_TRUE(best->answer);
  EXPECT_GE(best->answer->mill, 38);
  EXPECT_LT(best->answer->mill, 120);
  EXPECT_EQ(nodes.received(0).size(), 3);
  // The probes run one after another: the second starts only once the first is answered.
  EXPECT_GE(best->elapsedMs, 250 + 40 + 120 - 5);
  ASSERT_TRUE(late->answer);
  EXPECT_GE(late->answer->mill, 28);
  EXPECT_FALSE(none->answer);
  EXPECT_GE(none->elapsedMs, 3 * 200 - 10);
  EXPECT_EQ(nodes.received(2).size(), 3);
}
