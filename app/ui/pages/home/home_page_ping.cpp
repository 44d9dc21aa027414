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
constexpr qint64 kGameLikeLimitMs = 100;
constexpr qint64 kVideoLimitMs = 200;
constexpr qint64 kGameLikeToleranceMs = 5;

// The key of the IP maps; a node without an address keys as the empty text.
QString ipKey(const std::optional<QString>& ip) {
  return ip.value_or(QString());
}

}  // namespace

struct HomePagePing::PingRun {
  qint64 nodeId = 0;
  QString nodeIP;
  qint64 pingPort = 0;
  qint64 vendorType = 0;
  qint64 weight = 0;
  qint64 type = 0;
  PingDone done;
  int sent = 0;
  qint64 min = 0;
  std::optional<PingModelEntity> taken;
};

struct HomePagePing::Choice {
  bool gameLike = false;
  QList<NodeInfoEntity> primaries;
  QList<NodeInfoEntity> others;
  QHash<QString, NodeInfoEntity> gameIps;
  QHash<QString, NodeInfoEntity> otherIps;
  // One slot per probed node: primaries first, then others, in list order.
  std::vector<std::optional<PingModelEntity>> results;
  int pending = 0;
  NodeDone done;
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
  if (!_bindings.probe) {
    // With this object as context, a probe still in flight when the page goes away reports nothing.
    _bindings.probe = [this](const QHostAddress& address, quint16 port, ipc::UdpProbeDone done) {
      ipc::sendUdpProbe(address, port, std::move(done), ipc::kUdpProbeTimeoutMs, this);
    };
  }
}

HomePagePing::~HomePagePing() = default;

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
    post([done] { done(std::nullopt); });
    return;
  }

  auto choice = std::make_shared<Choice>();
  choice->done = std::move(done);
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
    post([choice] { choice->done(std::nullopt); });
    return;
  }

  // All nodes at once; the extra count keeps the choice open until every probe has been started.
  const qsizetype total = choice->primaries.size() + choice->others.size();
  choice->results.resize(size_t(total));
  choice->pending = int(total) + 1;
  QPointer<HomePagePing> self(this);
  auto slot = [self, choice](size_t index) {
    return [self, choice, index](std::optional<PingModelEntity> result) {
      if (!self) return;
      choice->results[index] = std::move(result);
      if (--choice->pending == 0) self->finishChoice(choice);
    };
  };
  size_t index = 0;
  const qint64 primaryType = choice->gameLike ? 1 : 0;
  for (const auto& p : std::as_const(choice->primaries)) _pingNode(p, primaryType, slot(index++));
  for (const auto& o : std::as_const(choice->others)) _pingNode(o, 0, slot(index++));
  if (--choice->pending == 0) finishChoice(choice);
}

void HomePagePing::finishChoice(const std::shared_ptr<Choice>& choice) {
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
  // A node that cannot be probed (no id, no numeric address, no usable ping port; names are not
  // resolved) is left out of the choice as if it had not answered, instead of ending the whole choice.
  const bool portUsable = node.pingPort && *node.pingPort > 0 && *node.pingPort <= 65535;
  if (!node.nodeId || !node.nodeIP || !portUsable || QHostAddress(*node.nodeIP).isNull()) {
    post([done] { done(std::nullopt); });
    return;
  }

  auto run = std::make_shared<PingRun>();
  run->nodeId = *node.nodeId;
  run->nodeIP = *node.nodeIP;
  run->pingPort = *node.pingPort;
  run->vendorType = node.vendorType.value_or(0);
  run->weight = node.weight.value_or(0);
  run->type = type;
  run->done = std::move(done);
  probeNext(run);
}

void HomePagePing::probeNext(const std::shared_ptr<PingRun>& run) {
  if (run->sent == kProbesPerNode) {
    PingDone done = std::move(run->done);
    done(std::move(run->taken));
    return;
  }
  ++run->sent;
  QPointer<HomePagePing> self(this);
  // Probes one after another: the next starts when this one has its outcome.
  _sendUDPData(run->nodeId, run->nodeIP, run->pingPort, run->vendorType, run->weight, run->type,
               [self, run](std::optional<PingModelEntity> r) {
                 if (!self) return;
                 // A running minimum where 0 means none taken yet.
                 if (r && r->mill && (run->min == 0 || *r->mill < run->min)) {
                   run->min = *r->mill;
                   run->taken = std::move(r);
                 }
                 self->probeNext(run);
               });
}

void HomePagePing::_sendUDPData(qint64 nodeId, const QString& nodeIP, qint64 pingPort, qint64 vendorType,
                                qint64 weight, qint64 type, PingDone done) {
  const QHostAddress address(nodeIP);
  if (address.isNull() || pingPort <= 0 || pingPort > 65535) {
    post([done] { done(std::nullopt); });
    return;
  }
  QPointer<HomePagePing> self(this);
  _bindings.probe(
      address, quint16(pingPort),
      [self, nodeId, nodeIP, vendorType, weight, type, done](std::optional<ipc::UdpProbeAnswer> a) {
        if (!self) return;
        if (!a) {
          done(std::nullopt);
          return;
        }
        PingModelEntity result;
        result.nodeId = nodeId;
        result.nodeIP = nodeIP;
        result.type = type;
        result.vendorType = vendorType;
        result.weight = weight;
        result.mill = a->mill;
        if (a->state) result.state = qint64(*a->state);
        done(std::move(result));
      });
}
