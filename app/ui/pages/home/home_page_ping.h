#pragma once
// The home page's node choice by latency: probes the nodes of the current mode over UDP, orders the answers,
// prefers a heavier node that is almost as fast as the fastest, reports the chosen node's latency and leaves
// the rest as the connect flow's failover order. Owned by the home page, which hands in the view-model
// fields it reads and writes.
//
// With the real UDP probe the probing of a choice runs on a thread of its own, so hundreds of sockets and
// their answers never hold up the window; only the list of results comes back to the page's thread, where
// the ordering, the choice, the report and the log lines happen. A bound (scripted) probe runs on the
// page's thread.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/model/area_entities.h"
#include "ipc/udp_probe.h"

class HomePagePing : public QObject {
 public:
  // One probe of `address`:`port`; calls back once, on the event loop, with the answer or nothing.
  using ProbeFn = std::function<void(const QHostAddress& address, quint16 port, ipc::UdpProbeDone done)>;
  using NodeDone = std::function<void(std::optional<NodeInfoEntity>)>;
  using PingDone = std::function<void(std::optional<PingModelEntity>)>;

  struct Bindings {
    // The view model's area list (read; the first game area's node list is cleaned in place).
    std::function<std::shared_ptr<ResultAreaEntity>()> areaResult;
    // The view model's latency results: written with the failover order.
    std::function<QList<PingModelEntity>&()> pingList;
    // The view model's game-line copies of video nodes: written.
    std::function<QList<NodeInfoEntity>&()> gameOtherNodes;
    // The stored proxy mode (0, 1, 20 or 21).
    std::function<qint64()> proxyMode;
    // The view model's latency report.
    std::function<void(qint64 mill, const QString& dst, qint64 nodeId)> reportPing;
    // Latency allowance of the video modes; empty binding: "delayMill" of the stored base information.
    std::function<std::optional<qint64>()> delayMill;
    // Empty binding: LoggerUtil::e.
    std::function<void(const QString&)> log;
    // Empty binding: the real UDP probe with its 500 ms time-out.
    ProbeFn probe;
  };

  explicit HomePagePing(Bindings bindings, QObject* parent = nullptr);
  ~HomePagePing() override;

  // Chooses the node to connect; `done` runs once, on the event loop, never inside this call. Only an
  // empty `area` is tested here; the areas are always read from the bound area list.
  void _getShortestPing(const std::shared_ptr<ResultAreaEntity>& area, NodeDone done);
  // The choices under way end unfinished: their results write nothing and their `done` never runs.
  void cancelChoices();
  // Three probes of one node, one after another; `type` (1 or 0) is copied into the result.
  void _pingNode(const NodeInfoEntity& node, qint64 type, PingDone done);
  // One probe of one node.
  void _sendUDPData(qint64 nodeId, const QString& nodeIP, qint64 pingPort, qint64 vendorType, qint64 weight,
                    qint64 type, PingDone done);

  // The game-line copy of a video node: "nodeType" 1 and the negated "nodeId", everything else unchanged.
  static NodeInfoEntity gameLineCopy(const NodeInfoEntity& video);
  // Proxy modes 1 and 21 use the game lines.
  static bool isGameLike(qint64 proxyMode);

 private:
  struct Choice;
  class Prober;
  void finishChoice(const std::shared_ptr<Choice>& choice);
  // Runs `fn` from the event loop, unless this object is gone by then.
  void post(std::function<void()> fn);

  Bindings _bindings;
  // Probes on this object's thread: the direct `_pingNode` and `_sendUDPData` calls, and whole choices
  // when a probe is bound.
  Prober* _localProber = nullptr;
  // With the real probe: the probing threads and their probers, one living on each; the nodes of a choice
  // are shared out among them, so that setting up hundreds of sockets does not queue on one thread.
  std::vector<std::unique_ptr<QThread>> _probeThreads;
  std::vector<Prober*> _threadProbers;
  // Choices whose probing runs on the probing threads, by id.
  struct ThreadedChoice {
    std::vector<std::optional<PingModelEntity>> results;  // in target order
    size_t pendingProbers = 0;
    std::function<void(std::vector<std::optional<PingModelEntity>>)> finish;
  };
  std::unordered_map<quint64, ThreadedChoice> _choices;
  quint64 _lastChoiceId = 0;
  // Choices started before the last `cancelChoices` have an older generation.
  quint64 _generation = 0;
};
