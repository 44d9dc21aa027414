#include "ui/pages/home/home_page_ping.h"

#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/model/service_entities.h"
#include "core/utils/logger_util.h"
#include "core/utils/sp_util.h"

namespace {

constexpr int kProbesPerNode = 3;
// Threads that set up and answer the probes of a choice (at most; half the cores).
constexpr int kMaxProbeThreads = 4;
constexpr qint64 kGameLikeLimitMs = 100;
constexpr qint64 kVideoLimitMs = 200;
constexpr qint64 kGameLikeToleranceMs = 5;

// The key of the IP maps; a node without an address keys as the empty text.
QString ipKey(const std::optional<QString>& ip) {
  return ip.value_or(QString());
}

}  // namespace

namespace {

// What one probe of one node needs, copied out of the node so the probing can run on another thread.
struct PingTarget {
  qint64 nodeId = 0;
  QString nodeIP;
  qint64 pingPort = 0;
  qint64 vendorType = 0;
  qint64 weight = 0;
  qint64 type = 0;
};

}  // namespace

// Runs probes on the thread it lives on; every callback comes from that thread's event loop.
class HomePagePing::Prober : public QObject {
 public:
  using AllDone = std::function<void(std::vector<std::optional<PingModelEntity>>)>;

  explicit Prober(ProbeFn probe) : _probe(std::move(probe)) {
    if (!_probe) {
      // With this object as context, a probe still in flight when the prober goes away reports nothing.
      _probe = [this](const QHostAddress& address, quint16 port, ipc::UdpProbeDone done) {
        ipc::sendUdpProbe(address, port, std::move(done), ipc::kUdpProbeTimeoutMs, this);
      };
    }
  }

  // Every target at once, three probes each; `done` gets one result per target, in target order.
  void pingAll(std::vector<PingTarget> targets, AllDone done) {
    struct Batch {
      std::vector<std::optional<PingModelEntity>> results;
      size_t pending = 0;
      AllDone done;
    };
    if (targets.empty()) {
      // Still answered from the event loop, never inside the call.
      post([done] { done({}); });
      return;
    }
    auto batch = std::make_shared<Batch>();
    batch->results.resize(targets.size());
    batch->pending = targets.size() + 1;  // open until every node's probing has been started
    batch->done = std::move(done);
    auto finishOne = [batch] {
      if (--batch->pending == 0) batch->done(std::move(batch->results));
    };
    for (size_t i = 0; i < targets.size(); ++i) {
      pingNode(targets[i], [batch, i, finishOne](std::optional<PingModelEntity> r) {
        batch->results[i] = std::move(r);
        finishOne();
      });
    }
    finishOne();
  }

  // Three probes of one node, one after another; the running minimum where 0 means none taken yet.
  void pingNode(const PingTarget& target, PingDone done) {
    auto run = std::make_shared<PingRun>();
    run->target = target;
    run->done = std::move(done);
    probeNext(run);
  }

  void sendOne(const PingTarget& t, PingDone done) {
    const QHostAddress address(t.nodeIP);
    if (address.isNull() || t.pingPort <= 0 || t.pingPort > 65535) {
      post([done] { done(std::nullopt); });
      return;
    }
    QPointer<Prober> self(this);
    _probe(address, quint16(t.pingPort), [self, t, done](std::optional<ipc::UdpProbeAnswer> a) {
      if (!self) return;
      if (!a) {
        done(std::nullopt);
        return;
      }
      PingModelEntity result;
      result.nodeId = t.nodeId;
      result.nodeIP = t.nodeIP;
      result.type = t.type;
      result.vendorType = t.vendorType;
      result.weight = t.weight;
      result.mill = a->mill;
      if (a->state) result.state = qint64(*a->state);
      done(std::move(result));
    });
  }

  void post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }

 private:
  struct PingRun {
    PingTarget target;
    PingDone done;
    int sent = 0;
    qint64 min = 0;
    std::optional<PingModelEntity> taken;
  };

  void probeNext(const std::shared_ptr<PingRun>& run) {
    if (run->sent == kProbesPerNode) {
      PingDone done = std::move(run->done);
      done(std::move(run->taken));
      return;
    }
    ++run->sent;
    QPointer<Prober> self(this);
    // Probes one after another: the next starts when this one has its outcome.
    sendOne(run->target, [self, run](std::optional<PingModelEntity> r) {
      if (!self) return;
      if (r && r->mill && (run->min == 0 || *r->mill < run->min)) {
        run->min = *r->mill;
        run->taken = std::move(r);
      }
      self->probeNext(run);
    });
  }

  ProbeFn _probe;
};

namespace {

// A node that cannot be probed (no id, no numeric address, no usable ping port; names are not resolved)
// is left out of the choice as if it had not answered, instead of ending the whole choice.
std::optional<PingTarget> targetOf(const NodeInfoEntity& node, qint64 type) {
  const bool portUsable = node.pingPort && *node.pingPort > 0 && *node.pingPort <= 65535;
  if (!node.nodeId || !node.nodeIP || !portUsable || QHostAddress(*node.nodeIP).isNull()) return std::nullopt;
  PingTarget t;
  t.nodeId = *node.nodeId;
  t.nodeIP = *node.nodeIP;
  t.pingPort = *node.pingPort;
  t.vendorType = node.vendorType.value_or(0);
  t.weight = node.weight.value_or(0);
  t.type = type;
  return t;
}

}  // namespace

struct HomePagePing::Choice {
  bool gameLike = false;
  QList<NodeInfoEntity> primaries;
  QList<NodeInfoEntity> others;
  QHash<QString, NodeInfoEntity> gameIps;
  QHash<QString, NodeInfoEntity> otherIps;
  // One slot per probed node: primaries first, then others, in list order.
  std::vector<std::optional<PingModelEntity>> results;
  NodeDone done;
  quint64 generation = 0;
};

HomePagePing::HomePagePing(Bindings bindings, QObject* parent)
    : QObject(parent), _bindings(std::move(bindings)) {
  if (!_bindings.delayMill) {
    _bindings.delayMill = []() -> std::optional<qint64> {
      const auto info = SpUtil::instance().getBaseInfo();
      return info ? info->delayMill : std::nullopt;
    };
  }
  if (!_bindings.log) _bindings.log = [](const QString& message) { LoggerUtil::instance().e(message); };
  _localProber = new Prober(_bindings.probe);
  _localProber->setParent(this);
  if (!_bindings.probe) {
    const int threads = std::clamp(QThread::idealThreadCount() / 2, 1, kMaxProbeThreads);
    for (int i = 0; i < threads; ++i) {
      auto thread = std::make_unique<QThread>();
      auto* prober = new Prober({});
      prober->moveToThread(thread.get());
      // The prober and whatever it still has in flight are deleted on its own thread as that thread ends.
      connect(thread.get(), &QThread::finished, prober, &QObject::deleteLater);
      thread->setObjectName(QStringLiteral("node-choice probes %1").arg(i + 1));
      thread->start();
      _threadProbers.push_back(prober);
      _probeThreads.push_back(std::move(thread));
    }
  }
}

HomePagePing::~HomePagePing() {
  // Each thread ends within one pass of its loop; afterwards nothing can post results to this object any
  // more, and those already posted are dropped with it.
  for (auto& thread : _probeThreads) thread->quit();
  for (auto& thread : _probeThreads) thread->wait();
}

bool HomePagePing::isGameLike(qint64 proxyMode) {
  return proxyMode == 1 || proxyMode == 21;
}

NodeInfoEntity HomePagePing::gameLineCopy(const NodeInfoEntity& video) {
  Json map = video.toJson();
  map["nodeType"] = 1;
  map["nodeId"] = video.nodeId ? Json(-*video.nodeId) : Json(nullptr);
  return NodeInfoEntityFromJson(map);
}

void HomePagePing::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void HomePagePing::_getShortestPing(const std::shared_ptr<ResultAreaEntity>& area, NodeDone done) {
  _bindings.pingList().clear();
  _bindings.gameOtherNodes().clear();
  if (!area) {
    post([this, done, generation = _generation] {
      if (generation == _generation) done(std::nullopt);
    });
    return;
  }

  auto choice = std::make_shared<Choice>();
  choice->done = std::move(done);
  choice->generation = _generation;
  // The mode is read once, so one choice never mixes the rules of two modes.
  choice->gameLike = isGameLike(_bindings.proxyMode());

  const std::shared_ptr<ResultAreaEntity> areas = _bindings.areaResult();
  const bool hasGames = areas && areas->games && !areas->games->isEmpty();
  const bool hasVideos = areas && areas->videos && !areas->videos->isEmpty();
  if (hasGames) {
    // Game-line copies that the node-list page put into the shared list are dropped again.
    auto& nodes = areas->games->first().nodes;
    if (nodes) nodes->removeIf([](const NodeInfoEntity& n) { return n.nodeId && *n.nodeId < 0; });
  }
  if (choice->gameLike) {
    if (hasGames) choice->primaries = areas->games->first().nodes.value_or(QList<NodeInfoEntity>());
    if (hasVideos && !choice->primaries.isEmpty()) {
      for (const auto& p : std::as_const(choice->primaries)) choice->gameIps.insert(ipKey(p.nodeIP), p);
      for (const auto& v : areas->videos->first().nodes.value_or(QList<NodeInfoEntity>())) {
        if (choice->gameIps.contains(ipKey(v.nodeIP))) continue;
        choice->others.append(v);
        choice->otherIps.insert(ipKey(v.nodeIP), v);
      }
    }
  } else if (hasVideos) {
    choice->primaries = areas->videos->first().nodes.value_or(QList<NodeInfoEntity>());
  }
  if (choice->primaries.isEmpty()) {
    post([this, choice] {
      if (choice->generation == _generation) choice->done(std::nullopt);
    });
    return;
  }

  // One slot per node, primaries first; only nodes that can be probed are handed to the prober.
  std::vector<PingTarget> targets;
  std::vector<size_t> slotOfTarget;
  const qsizetype total = choice->primaries.size() + choice->others.size();
  choice->results.resize(size_t(total));
  targets.reserve(size_t(total));
  slotOfTarget.reserve(size_t(total));
  const qint64 primaryType = choice->gameLike ? 1 : 0;
  size_t slot = 0;
  for (const auto& p : std::as_const(choice->primaries)) {
    if (auto t = targetOf(p, primaryType)) {
      targets.push_back(std::move(*t));
      slotOfTarget.push_back(slot);
    }
    ++slot;
  }
  for (const auto& o : std::as_const(choice->others)) {
    if (auto t = targetOf(o, 0)) {
      targets.push_back(std::move(*t));
      slotOfTarget.push_back(slot);
    }
    ++slot;
  }

  // The results come back as one list, in target order, always through this object's event loop.
  auto collect = [choice, slotOfTarget =
                              std::move(slotOfTarget)](std::vector<std::optional<PingModelEntity>> results) {
    for (size_t i = 0; i < results.size(); ++i) choice->results[slotOfTarget[i]] = std::move(results[i]);
  };
  if (_threadProbers.empty()) {
    QPointer<HomePagePing> self(this);
    _localProber->pingAll(std::move(targets), [self, choice, collect](auto results) {
      if (!self) return;
      collect(std::move(results));
      self->finishChoice(choice);
    });
    return;
  }
  // The choice itself (and the caller's callback) stays on this thread; only the targets travel, shared
  // out in turn among the probers, and each prober's results come back with their places in the list.
  const quint64 id = ++_lastChoiceId;
  ThreadedChoice& threaded = _choices[id];
  threaded.results.resize(targets.size());
  threaded.finish = [this, choice, collect](std::vector<std::optional<PingModelEntity>> results) {
    collect(std::move(results));
    finishChoice(choice);
  };
  const size_t probers = std::min(_threadProbers.size(), std::max<size_t>(targets.size(), 1));
  threaded.pendingProbers = probers;
  for (size_t k = 0; k < probers; ++k) {
    std::vector<PingTarget> share;
    std::vector<size_t> places;
    for (size_t i = k; i < targets.size(); i += probers) {
      share.push_back(targets[i]);
      places.push_back(i);
    }
    Prober* prober = _threadProbers[k];
    QMetaObject::invokeMethod(
        prober,
        [this, prober, id, share = std::move(share), places = std::move(places)]() mutable {
          prober->pingAll(std::move(share),
                          [this, id, places](std::vector<std::optional<PingModelEntity>> results) {
                            // Back to this object's thread; this object waits for the probing threads before
                            // it goes away.
                            QMetaObject::invokeMethod(
                                this,
                                [this, id, places, results = std::move(results)]() mutable {
                                  const auto it = _choices.find(id);
                                  if (it == _choices.end()) return;
                                  for (size_t i = 0; i < results.size(); ++i)
                                    it->second.results[places[i]] = std::move(results[i]);
                                  if (--it->second.pendingProbers != 0) return;
                                  ThreadedChoice done = std::move(it->second);
                                  _choices.erase(it);
                                  done.finish(std::move(done.results));
                                },
                                Qt::QueuedConnection);
                          });
        },
        Qt::QueuedConnection);
  }
}

void HomePagePing::cancelChoices() {
  ++_generation;
}

void HomePagePing::finishChoice(const std::shared_ptr<Choice>& choice) {
  // A cancelled choice must not leave its failover order, extra lines or report behind for what runs now.
  if (choice->generation != _generation) return;
  QList<PingModelEntity>& pingList = _bindings.pingList();
  for (const auto& r : choice->results)
    if (r) pingList.append(*r);

  const NodeInfoEntity& firstPrimary = choice->primaries.first();
  if (pingList.isEmpty()) {
    _bindings.log(QStringLiteral("reportPing 失败, ") + firstPrimary.toString());
    choice->done(firstPrimary);
    return;
  }

  std::stable_sort(pingList.begin(), pingList.end(), [](const PingModelEntity& a, const PingModelEntity& b) {
    return a.mill.value_or(0) < b.mill.value_or(0);
  });

  // Other (video) nodes may only be the fastest or the second fastest in the game-like modes.
  if (choice->gameLike && pingList.size() > 2) {
    for (qsizetype i = pingList.size() - 1; i >= 2; --i)
      if (pingList[i].type == 0) pingList.removeAt(i);
  }

  const PingModelEntity& fastest = pingList.first();
  const qint64 fastestMill = fastest.mill.value_or(0);
  const qint64 fastestWeight = fastest.weight.value_or(0);
  const qint64 limit = choice->gameLike ? kGameLikeLimitMs : kVideoLimitMs;
  qsizetype chosen = 0;
  if (pingList.size() > 1 && fastestMill <= limit) {
    // Positions in pingList by weight, heaviest first; equal weights keep the latency order.
    std::vector<qsizetype> byWeight(size_t(pingList.size()));
    for (qsizetype i = 0; i < pingList.size(); ++i) byWeight[size_t(i)] = i;
    std::stable_sort(byWeight.begin(), byWeight.end(), [&](qsizetype a, qsizetype b) {
      return pingList[a].weight.value_or(0) > pingList[b].weight.value_or(0);
    });
    if (fastestWeight < pingList[byWeight.front()].weight.value_or(0)) {
      const qint64 tolerance = choice->gameLike ? kGameLikeToleranceMs : _bindings.delayMill().value_or(0);
      for (qsizetype i : byWeight) {
        const PingModelEntity& x = pingList[i];
        if (x.weight.value_or(0) > fastestWeight && x.mill.value_or(0) - tolerance <= fastestMill) {
          chosen = i;
          break;
        }
      }
    }
  }
  const PingModelEntity result = pingList.takeAt(chosen);

  if (choice->gameLike) {
    // Video nodes used as game lines are handed to the node lists as game-line copies.
    auto addCopy = [&](const PingModelEntity& r) {
      const QString ip = ipKey(r.nodeIP);
      if (!choice->gameIps.contains(ip) && choice->otherIps.contains(ip))
        _bindings.gameOtherNodes().append(gameLineCopy(choice->otherIps.value(ip)));
    };
    addCopy(result);
    if (!pingList.isEmpty()) addCopy(pingList.first());
  }

  const qint64 mill = result.mill.value_or(0);
  const QString dst = result.nodeIP.value_or(QString());
  for (const auto& p : std::as_const(choice->primaries)) {
    if (!p.nodeId || p.nodeId != result.nodeId) continue;
    _bindings.reportPing(mill, dst, *p.nodeId);
    _bindings.log(QStringLiteral("reportPing %1, %2, %3").arg(mill).arg(dst).arg(*p.nodeId));
    choice->done(p);
    return;
  }
  if (choice->gameLike && choice->otherIps.contains(ipKey(result.nodeIP))) {
    const NodeInfoEntity video = choice->otherIps.value(ipKey(result.nodeIP));
    // The service gets the node's own positive id; the connect flow gets the game-line copy.
    _bindings.reportPing(mill, dst, video.nodeId.value_or(0));
    choice->done(gameLineCopy(video));
    return;
  }
  choice->done(std::nullopt);
}

void HomePagePing::_pingNode(const NodeInfoEntity& node, qint64 type, PingDone done) {
  const std::optional<PingTarget> target = targetOf(node, type);
  if (!target) {
    post([done] { done(std::nullopt); });
    return;
  }
  _localProber->pingNode(*target, std::move(done));
}

void HomePagePing::_sendUDPData(qint64 nodeId, const QString& nodeIP, qint64 pingPort, qint64 vendorType,
                                qint64 weight, qint64 type, PingDone done) {
  _localProber->sendOne(PingTarget{nodeId, nodeIP, pingPort, vendorType, weight, type}, std::move(done));
}
