// Node choice by latency, driven by a scripted probe: no sockets involved.
#include "ui/pages/home/home_page_ping.h"

#include "ping_bindings.h"

#include "core/model/service_entities.h"
#include "core/utils/sp_util.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// One scripted probe outcome: a latency (and state), or silence.
struct Answer {
  std::optional<qint64> mill;
  std::optional<quint8> state;
};
Answer ms(qint64 mill, std::optional<quint8> state = std::nullopt) {
  return {mill, state};
}
const Answer kSilent{};

// Answers probes from a script per IP (one entry per probe in turn, the last repeats), always from the
// event loop, and records how the probes were issued.
class FakeProbe {
 public:
  QHash<QString, std::vector<Answer>> script;
  QHash<QString, int> calls;
  QHash<QString, quint16> ports;
  int outstanding = 0;
  int maxOutstanding = 0;
  int maxOutstandingPerIp = 0;

  HomePagePing::ProbeFn fn() {
    return [this](const QHostAddress& address, quint16 port, ipc::UdpProbeDone done) {
      const QString ip = address.toString();
      const int n = calls[ip]++;
      ports[ip] = port;
      maxOutstanding = std::max(maxOutstanding, ++outstanding);
      maxOutstandingPerIp = std::max(maxOutstandingPerIp, ++_perIp[ip]);
      const auto& answers = script.value(ip, {kSilent});
      const Answer a = answers.at(std::min<size_t>(size_t(n), answers.size() - 1));
      QTimer::singleShot(0, [this, ip, a, done] {
        --outstanding;
        --_perIp[ip];
        if (a.mill)
          done(ipc::UdpProbeAnswer{*a.mill, a.state});
        else
          done(std::nullopt);
      });
    };
  }

 private:
  QHash<QString, int> _perIp;
};

using Report = PingReport;

NodeInfoEntity node(qint64 id, const QString& ip, qint64 weight = 0) {
  NodeInfoEntity n;
  n.nodeId = id;
  n.nodeName = QStringLiteral("line %1").arg(id);
  n.nodeIP = ip;
  n.nodePort = 443;
  n.pingPort = 7000 + id % 1000;
  n.vipLevel = 1;
  n.nodeType = 0;
  n.nodeStatus = 2;
  n.vendorType = 3;
  n.weight = weight;
  return n;
}

AreaInfoEntity area(qint64 id, QList<NodeInfoEntity> nodes) {
  AreaInfoEntity a;
  a.areaId = id;
  a.areaName = QStringLiteral("area %1").arg(id);
  a.nodes = std::move(nodes);
  return a;
}

QList<qint64> ids(const QList<PingModelEntity>& list) {
  QList<qint64> out;
  for (const auto& p : list) out.append(p.nodeId.value_or(0));
  return out;
}

class NodeChoice : public ::testing::Test, protected PingFields {
 protected:
  FakeProbe probe;

  std::unique_ptr<HomePagePing> makePing() { return PingFields::makePing(probe.fn()); }

  // Runs one choice to its end.
  std::optional<NodeInfoEntity> choose(std::shared_ptr<ResultAreaEntity> arg = {}) {
    auto ping = makePing();
    int calls = 0;
    std::optional<NodeInfoEntity> chosen;
    ping->_getShortestPing(arg ? arg : areas, [&](std::optional<NodeInfoEntity> n) {
      ++calls;
      chosen = std::move(n);
    });
    EXPECT_EQ(calls, 0) << "never answered inside the call";
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000));
    QTest::qWait(5);
    EXPECT_EQ(calls, 1);
    return chosen;
  }

  void setGames(QList<NodeInfoEntity> nodes) {
    areas->games = QList<AreaInfoEntity>{area(1, std::move(nodes))};
  }
  void setVideos(QList<NodeInfoEntity> nodes) {
    areas->videos = QList<AreaInfoEntity>{area(2, std::move(nodes))};
  }
  void answer(const QString& ip, std::vector<Answer> answers) { probe.script[ip] = std::move(answers); }
};

// --- Preference of heavier nodes -------------------------------------------------------------------------

struct Candidate {
  qint64 id;
  Answer answer;
  qint64 weight;
};

struct PreferenceCase {
  const char* name;
  qint64 mode;
  std::optional<qint64> delayMill;
  std::vector<Candidate> nodes;  // in area order, all in the mode's first area
  qint64 chosen;
  QList<qint64> failover;
};

TEST_F(NodeChoice, PrefersAHeavierNodeWithinTheTolerance) {
  const std::vector<PreferenceCase> cases = {
      {"video, delayMill 5: 43 ms of weight 5 beats 40 ms", 0, 5, {{1, ms(40), 1}, {2, ms(43), 5}}, 2, {1}},
      {"video, no delayMill: the fastest", 0, std::nullopt, {{1, ms(40), 1}, {2, ms(43), 5}}, 1, {2}},
      {"video, delayMill 5: 46 ms is too slow", 0, 5, {{1, ms(40), 1}, {2, ms(46), 5}}, 1, {2}},
      {"game: 45 ms of weight 5 beats 40 ms", 1, std::nullopt, {{1, ms(40), 1}, {2, ms(45), 5}}, 2, {1}},
      {"game: 46 ms does not", 1, std::nullopt, {{1, ms(40), 1}, {2, ms(46), 5}}, 1, {2}},
      {"game: the stored delayMill is not used", 1, 50, {{1, ms(40), 1}, {2, ms(46), 5}}, 1, {2}},
      {"global game lines (21) are game-like", 21, std::nullopt, {{1, ms(40), 1}, {2, ms(45), 5}}, 2, {1}},
      {"game: fastest over 100 ms ignores weights",
       1,
       std::nullopt,
       {{1, ms(101), 1}, {2, ms(102), 9}},
       1,
       {2}},
      {"game: fastest at exactly 100 ms compares",
       1,
       std::nullopt,
       {{1, ms(100), 1}, {2, ms(104), 9}},
       2,
       {1}},
      {"video: fastest at exactly 200 ms compares", 0, 5, {{1, ms(200), 1}, {2, ms(203), 9}}, 2, {1}},
      {"video: fastest at 201 ms ignores weights", 0, 5, {{1, ms(201), 1}, {2, ms(203), 9}}, 1, {2}},
      {"global video lines (20) use delayMill", 20, 5, {{1, ms(40), 1}, {2, ms(43), 5}}, 2, {1}},
      {"the fastest already has the top weight",
       0,
       50,
       {{1, ms(40), 5}, {2, ms(41), 5}, {3, ms(42), 4}},
       1,
       {2, 3}},
      {"the first qualifying node in weight order wins",
       0,
       5,
       {{1, ms(40), 1}, {2, ms(60), 9}, {3, ms(44), 5}, {4, ms(42), 3}},
       3,
       {1, 4, 2}},
      {"an equal weight is not heavier", 0, 5, {{1, ms(40), 3}, {2, ms(41), 3}, {3, ms(80), 9}}, 1, {2, 3}},
      {"a single answer is chosen whatever the weights", 0, 5, {{1, ms(40), 0}, {2, kSilent, 9}}, 1, {}},
      {"equal latencies keep the area order",
       0,
       std::nullopt,
       {{5, ms(30), 0}, {6, ms(30), 0}, {7, ms(20), 0}},
       7,
       {5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mode = c.mode;
    delayMill = c.delayMill;
    reports.clear();
    probe.script.clear();
    QList<NodeInfoEntity> nodes;
    for (const auto& n : c.nodes) {
      const QString ip = QStringLiteral("10.0.0.%1").arg(n.id);
      nodes << node(n.id, ip, n.weight);
      answer(ip, {n.answer});
    }
    areas = std::make_shared<ResultAreaEntity>();
    if (HomePagePing::isGameLike(c.mode))
      setGames(nodes);
    else
      setVideos(nodes);
    const auto chosen = choose();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->nodeId, c.chosen);
    for (const auto& n : nodes) {
      if (n.nodeId == c.chosen) {
        EXPECT_EQ(*chosen, n) << "the area's node itself";
      }
    }
    EXPECT_EQ(ids(pingList), c.failover);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].nodeId, c.chosen);
    EXPECT_EQ(reports[0].dst, QStringLiteral("10.0.0.%1").arg(c.chosen));
  }
}

TEST_F(NodeChoice, LongListsKeepTheirOrderAmongEquals) {
  // Long enough that an unstable sort would reorder equal entries.
  QList<NodeInfoEntity> nodes;
  QList<qint64> failover;
  for (qint64 id = 1; id <= 40; ++id) {
    const QString ip = QStringLiteral("10.0.0.%1").arg(id);
    nodes << node(id, ip, id == 1 ? 0 : 5);
    answer(ip, {ms(id == 1 ? 30 : 31)});
    if (id != 2) failover << id;
  }
  setVideos(nodes);
  delayMill = 5;
  const auto chosen = choose();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->nodeId, 2) << "equal weights keep the latency (and area) order";
  EXPECT_EQ(ids(pingList), failover);
}

TEST_F(NodeChoice, DelayMillComesFromTheStoredBaseInformation) {
  bool open = false;
  SpUtil::instance().init([&] { open = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return open; }, 5000));
  setVideos({node(1, "10.0.0.1", 1), node(2, "10.0.0.2", 5)});
  answer("10.0.0.1", {ms(40)});
  answer("10.0.0.2", {ms(43)});
  struct Case {
    const char* name;
    std::optional<BaseInfoEntity> stored;
    qint64 chosen;
  };
  BaseInfoEntity withDelay;
  withDelay.delayMill = 5;
  BaseInfoEntity withoutDelay;
  withoutDelay.banner = "b";
  for (const Case& c : {Case{"delayMill 5", withDelay, 2}, Case{"no delayMill", withoutDelay, 1},
                        Case{"no base information", std::nullopt, 1}}) {
    SCOPED_TRACE(c.name);
    if (c.stored)
      SpUtil::instance().setBaseInfo(*c.stored);
    else
      SpUtil::instance().remove(storeKey(StoreKeys::baseInfo));
    HomePagePing::Bindings b;
    b.areaResult = [this] { return areas; };
    b.pingList = [this]() -> QList<PingModelEntity>& { return pingList; };
    b.gameOtherNodes = [this]() -> QList<NodeInfoEntity>& { return gameOtherNodes; };
    b.proxyMode = [] { return qint64(0); };
    b.reportPing = [](qint64, const QString&, qint64) {};
    b.log = [](const QString&) {};
    b.probe = probe.fn();
    HomePagePing ping(std::move(b));
    std::optional<NodeInfoEntity> chosen;
    bool done = false;
    ping._getShortestPing(areas, [&](std::optional<NodeInfoEntity> n) {
      chosen = n;
      done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->nodeId, c.chosen);
  }
}

TEST_F(NodeChoice, ReportsAndLogsTheChosenNode) {
  delayMill = 5;
  setVideos({node(1, "10.0.0.1", 1), node(2, "10.0.0.2", 5)});
  answer("10.0.0.1", {ms(40)});
  answer("10.0.0.2", {ms(43, 4)});
  const auto chosen = choose();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(reports, (std::vector<Report>{{43, "10.0.0.2", 2}}));
  EXPECT_EQ(logs, QStringList{"reportPing 43, 10.0.0.2, 2"});
  ASSERT_EQ(pingList.size(), 1);
  const PingModelEntity& left = pingList[0];
  EXPECT_EQ(left.nodeId, 1);
  EXPECT_EQ(left.mill, 40);
  EXPECT_EQ(left.nodeIP, "10.0.0.1");
  EXPECT_EQ(left.vendorType, 3);
  EXPECT_EQ(left.weight, 1);
  EXPECT_EQ(left.type, 0);
  EXPECT_FALSE(left.state);
  EXPECT_FALSE(left.addr);
  EXPECT_TRUE(gameOtherNodes.isEmpty());
}

TEST_F(NodeChoice, NoAnswerReturnsTheFirstNodeOfTheModesArea) {
  for (qint64 m : {0, 1}) {
    SCOPED_TRACE(m);
    mode = m;
    logs.clear();
    setGames({node(1, "10.0.1.1"), node(2, "10.0.1.2")});
    setVideos({node(11, "10.0.2.1"), node(12, "10.0.2.2")});
    pingList = {PingModelEntity{}};  // left over from an earlier choice
    const auto chosen = choose();
    const NodeInfoEntity& first =
        m == 1 ? areas->games->first().nodes->first() : areas->videos->first().nodes->first();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, first);
    EXPECT_EQ(logs, QStringList{"reportPing 失败, " + first.toString()});
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(pingList.isEmpty());
  }
}

TEST_F(NodeChoice, OtherNodesSurviveOnlyAsFastestOrSecond) {
  mode = 1;
  setGames({node(1, "10.0.1.1"), node(2, "10.0.1.2")});
  setVideos({node(11, "10.0.2.1"), node(12, "10.0.2.2"), node(13, "10.0.2.3")});
  answer("10.0.1.1", {ms(10)});
  answer("10.0.1.2", {ms(30)});
  answer("10.0.2.1", {ms(20)});
  answer("10.0.2.2", {ms(40)});
  answer("10.0.2.3", {ms(25)});
  // Sorted: game 10, other 20, other 25, game 30, other 40 -> the others from position 2 on are dropped.
  const auto chosen = choose();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->nodeId, 1);
  EXPECT_EQ(ids(pingList), (QList<qint64>{11, 2}));
  EXPECT_EQ(pingList[0].type, 0);
  EXPECT_EQ(pingList[1].type, 1);
  // The first failover candidate is a video node: its game-line copy is handed out too.
  ASSERT_EQ(gameOtherNodes.size(), 1);
  EXPECT_EQ(gameOtherNodes[0].nodeId, -11);
}

TEST_F(NodeChoice, VideoNodeChosenInGameModeComesBackAsGameLine) {
  mode = 21;
  setGames({node(1, "10.0.1.1"), node(2, "10.0.1.2")});
  setVideos({node(11, "10.0.2.1"), node(12, "10.0.1.2")});  // 12 shares its IP with game node 2
  answer("10.0.1.1", {ms(80)});
  answer("10.0.1.2", {ms(90)});
  answer("10.0.2.1", {ms(20)});
  const auto chosen = choose();
  ASSERT_TRUE(chosen);
  NodeInfoEntity expected = areas->videos->first().nodes->first();
  expected.nodeId = -11;
  expected.nodeType = 1;
  EXPECT_EQ(*chosen, expected);
  EXPECT_EQ(reports, (std::vector<Report>{{20, "10.0.2.1", 11}})) << "the service gets the positive id";
  EXPECT_TRUE(logs.isEmpty());
  EXPECT_EQ(gameOtherNodes, QList<NodeInfoEntity>{expected});
  EXPECT_EQ(ids(pingList), (QList<qint64>{1, 2}));
  EXPECT_EQ(probe.calls.value("10.0.1.2"), 3)
      << "the shared IP is probed once per probe round, as a game line";
  EXPECT_EQ(areas->videos->first().nodes->first().nodeId, 11) << "the area's node is not changed";
}

TEST_F(NodeChoice, GameLineCopyChangesOnlyTypeAndId) {
  NodeInfoEntity v = node(42, "10.9.9.9", 7);
  v.mill = 33;
  const NodeInfoEntity copy = HomePagePing::gameLineCopy(v);
  Json expected = v.toJson();
  expected["nodeType"] = 1;
  expected["nodeId"] = -42;
  EXPECT_EQ(copy.toJson(), expected);
  NodeInfoEntity bare;
  bare.nodeId = 5;
  EXPECT_EQ(HomePagePing::gameLineCopy(bare).toJson()["nodeName"], nullptr) << "empty keys stay empty";
}

TEST_F(NodeChoice, LaterVideoNodeWithTheSameIpStandsForIt) {
  mode = 1;
  setGames({node(1, "10.0.1.1")});
  setVideos({node(11, "10.0.2.1"), node(12, "10.0.2.1")});
  answer("10.0.1.1", {ms(80)});
  answer("10.0.2.1", {ms(20)});
  const auto chosen = choose();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->nodeId, -12);
  EXPECT_EQ(reports, (std::vector<Report>{{20, "10.0.2.1", 12}}));
}

TEST_F(NodeChoice, ProbesTheModesNodesAllAtOnce) {
  setGames({node(1, "10.0.1.1"), node(2, "10.0.1.2")});
  areas->games->append(area(3, {node(3, "10.0.3.1")}));
  setVideos({node(11, "10.0.2.1"), node(12, "10.0.1.2"), node(13, "10.0.2.3")});
  areas->videos->append(area(4, {node(14, "10.0.4.1")}));
  for (const char* ip : {"10.0.1.1", "10.0.1.2", "10.0.3.1", "10.0.2.1", "10.0.2.3", "10.0.4.1"})
    answer(ip, {ms(50)});

  struct Case {
    qint64 mode;
    QStringList probed;
    qint64 primaryType;
  };
  for (const Case& c :
       {Case{0, {"10.0.2.1", "10.0.1.2", "10.0.2.3"}, 0}, Case{20, {"10.0.2.1", "10.0.1.2", "10.0.2.3"}, 0},
        Case{1, {"10.0.1.1", "10.0.1.2", "10.0.2.1", "10.0.2.3"}, 1}}) {
    SCOPED_TRACE(c.mode);
    mode = c.mode;
    probe.calls.clear();
    probe.maxOutstanding = 0;
    probe.maxOutstandingPerIp = 0;
    choose();
    QStringList probed = probe.calls.keys();
    probed.sort();
    QStringList want = c.probed;
    want.sort();
    EXPECT_EQ(probed, want);
    for (const auto& ip : want) EXPECT_EQ(probe.calls.value(ip), 3) << ip.toStdString();
    EXPECT_EQ(probe.maxOutstanding, want.size()) << "every node at once";
    EXPECT_EQ(probe.maxOutstandingPerIp, 1) << "a node's probes one after another";
    EXPECT_EQ(probe.ports.value("10.0.2.1"), 7011);
    for (const auto& p : pingList) EXPECT_EQ(p.type, p.nodeId < 10 ? c.primaryType : 0);
  }
}

TEST_F(NodeChoice, DropsGameLineCopiesFromTheSharedGameList) {
  for (qint64 m : {0, 1}) {
    SCOPED_TRACE(m);
    mode = m;
    probe.calls.clear();
    setGames({node(1, "10.0.1.1"), node(-11, "10.0.2.1"), node(2, "10.0.1.2"), node(-12, "10.0.2.2")});
    setVideos({node(11, "10.0.2.1")});
    answer("10.0.2.1", {ms(20)});
    answer("10.0.1.1", {ms(30)});
    const std::shared_ptr<ResultAreaEntity> heldElsewhere = areas;
    choose();
    QList<qint64> left;
    for (const auto& n : *heldElsewhere->games->first().nodes) left << *n.nodeId;
    EXPECT_EQ(left, (QList<qint64>{1, 2})) << "changed in place, whatever the mode";
    EXPECT_FALSE(probe.calls.contains("10.0.2.2"));
    if (m == 1) {
      EXPECT_EQ(probe.calls.value("10.0.2.1"), 3) << "the video node is an extra game line again";
      ASSERT_TRUE(!gameOtherNodes.isEmpty());
      EXPECT_EQ(gameOtherNodes[0].nodeId, -11);
    }
  }
}

TEST_F(NodeChoice, SkipsNodesThatCannotBeProbed) {
  NodeInfoEntity noIp = node(1, "");
  noIp.nodeIP.reset();
  NodeInfoEntity noPort = node(3, "10.0.0.3");
  noPort.pingPort.reset();
  NodeInfoEntity noId = node(4, "10.0.0.4");
  noId.nodeId.reset();
  NodeInfoEntity zeroPort = node(5, "10.0.0.5");
  zeroPort.pingPort = 0;
  NodeInfoEntity bigPort = node(6, "10.0.0.6");
  bigPort.pingPort = 70000;
  NodeInfoEntity noWeight = node(8, "10.0.0.8");
  noWeight.weight.reset();
  noWeight.vendorType.reset();
  setVideos({noIp, node(2, "node.example"), noPort, noId, zeroPort, bigPort, node(7, "fd00::7"), noWeight});
  for (const char* ip : {"10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}) answer(ip, {ms(1)});
  answer("fd00::7", {ms(30)});
  answer("10.0.0.8", {ms(20)});
  const auto chosen = choose();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->nodeId, 8);
  EXPECT_EQ(ids(pingList), QList<qint64>{7});
  QStringList probed = probe.calls.keys();
  probed.sort();
  EXPECT_EQ(probed, (QStringList{"10.0.0.8", "fd00::7"}));
  EXPECT_EQ(reports, (std::vector<Report>{{20, "10.0.0.8", 8}}));
  EXPECT_EQ(pingList[0].vendorType, 3);

  // Nothing usable answers: still the first node of the area, as when every node is silent.
  setVideos({noIp, node(2, "node.example")});
  logs.clear();
  const auto fallback = choose();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, noIp);
  EXPECT_EQ(logs.size(), 1);
}

TEST_F(NodeChoice, WeightAndVendorTypeDefaultToZero) {
  NodeInfoEntity n = node(8, "10.0.0.8");
  n.weight.reset();
  n.vendorType.reset();
  answer("10.0.0.8", {ms(10)});
  auto ping = makePing();
  std::optional<PingModelEntity> result;
  bool done = false;
  ping->_pingNode(n, 1, [&](std::optional<PingModelEntity> r) {
    result = r;
    done = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->weight, 0);
  EXPECT_EQ(result->vendorType, 0);
  EXPECT_EQ(result->type, 1);
  EXPECT_EQ(result->nodeId, 8);
  EXPECT_EQ(result->nodeIP, "10.0.0.8");
}

TEST_F(NodeChoice, NoChoiceWithoutAreasOrPrimaries) {
  struct Case {
    const char* name;
    qint64 mode;
    bool games;
    bool videos;
    bool nullArgument;
    bool emptyGameArea;
  };
  for (const Case& c : {Case{"no argument", 0, true, true, true, false},
                        Case{"video mode, no video area", 0, true, false, false, false},
                        Case{"game mode, no game area", 1, false, true, false, false},
                        Case{"game mode, empty game area", 1, true, true, false, true}}) {
    SCOPED_TRACE(c.name);
    mode = c.mode;
    areas = std::make_shared<ResultAreaEntity>();
    if (c.games) setGames(c.emptyGameArea ? QList<NodeInfoEntity>{} : QList{node(1, "10.0.1.1")});
    if (c.videos) setVideos({node(11, "10.0.2.1")});
    answer("10.0.1.1", {ms(10)});
    answer("10.0.2.1", {ms(10)});
    pingList = {PingModelEntity{}};
    gameOtherNodes = {NodeInfoEntity{}};
    auto ping = makePing();
    int calls = 0;
    std::optional<NodeInfoEntity> chosen = NodeInfoEntity{};
    ping->_getShortestPing(c.nullArgument ? nullptr : areas, [&](std::optional<NodeInfoEntity> n) {
      ++calls;
      chosen = n;
    });
    EXPECT_TRUE(pingList.isEmpty());
    EXPECT_TRUE(gameOtherNodes.isEmpty());
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 1000));
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(NodeChoice, StateOfTheAnswerIsKept) {
  setVideos({node(1, "10.0.0.1"), node(2, "10.0.0.2")});
  answer("10.0.0.1", {ms(10, 255)});
  answer("10.0.0.2", {ms(20, 0)});
  delayMill = 50;
  areas->videos->first().nodes->first().weight = 1;
  (*areas->videos->first().nodes)[1].weight = 2;
  const auto chosen = choose();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->nodeId, 2);
  ASSERT_EQ(pingList.size(), 1);
  EXPECT_EQ(pingList[0].state, 255);
}

// --- Three probes of one node ----------------------------------------------------------------------------

TEST_F(NodeChoice, PingNodeKeepsTheFirstLowestLatency) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::optional<qint64> mill;
    std::optional<qint64> state;
  };
  const std::vector<Case> cases = {
      {"lowest of three", {ms(30, 1), ms(20, 2), ms(25, 3)}, 20, 2},
      {"an equal later one is not taken", {ms(20, 1), ms(20, 2), ms(30, 3)}, 20, 1},
      {"silent probes are skipped", {kSilent, ms(50), kSilent}, 50, std::nullopt},
      {"0 ms counts as none yet", {ms(0, 1), ms(7, 2), ms(9, 3)}, 7, 2},
      {"all silent", {kSilent}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.script.clear();
    probe.calls.clear();
    answer("10.0.0.1", c.answers);
    auto ping = makePing();
    bool done = false;
    std::optional<PingModelEntity> result;
    ping->_pingNode(node(1, "10.0.0.1", 4), 0, [&](std::optional<PingModelEntity> r) {
      result = r;
      done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    EXPECT_EQ(probe.calls.value("10.0.0.1"), 3);
    EXPECT_EQ(result.has_value(), c.mill.has_value());
    if (result) {
      EXPECT_EQ(result->mill, c.mill);
      EXPECT_EQ(result->state, c.state);
      EXPECT_EQ(result->weight, 4);
    }
  }
}

TEST_F(NodeChoice, DestroyedMidChoiceStaysQuiet) {
  setVideos({node(1, "10.0.0.1")});
  answer("10.0.0.1", {ms(10)});
  auto ping = makePing();
  int calls = 0;
  ping->_getShortestPing(areas, [&](std::optional<NodeInfoEntity>) { ++calls; });
  ping.reset();
  QTest::qWait(50);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
