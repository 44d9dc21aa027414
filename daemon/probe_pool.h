#pragma once
// Every UDP probe of the daemon's speed tests runs through one pool, so the probes in flight across all
// clients stay within a bound that fits the process's descriptor limit (each holds one socket); the rest
// wait. Each user has a queue of its own, bounded in length, and the queues are served in turn, with a
// few slots always kept free for every user the daemon serves: one user's flood delays nobody else's
// probes. A client that goes away takes its probes with it, running ones included.
//
// The pool keeps a speed test as one entry, not one per address, and counts what each user runs and is
// owed as it changes: a call costs the same whatever other users have queued, and each decision to start
// a probe looks at counters, not at every user's probes.

#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <sys/types.h>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ipc/udp_probe.h"

namespace helperd {

// Probes one user may have waiting and running at once.
inline constexpr int kMaxQueuedProbesPerUser = 4096;
// Slots of the pool kept for each user while other users' probes fill the rest (fewer when the pool is
// too small to keep as many for every user).
inline constexpr int kProbesKeptPerUser = 16;

struct ProbeTarget {
  QHostAddress address;
  quint16 port = 0;
};

// The outcome of the probe of a call's target `index`.
using ProbeAnswered = std::function<void(size_t index, std::optional<ipc::UdpProbeAnswer>)>;

class ProbePool : public QObject {
 public:
  // `users`: the users the daemon serves; each is kept its share of the capacity from the start.
  ProbePool(int capacity, int probeTimeoutMs, const std::set<uid_t>& users, QObject* parent = nullptr);

  // Whether `user` may queue `count` more probes.
  bool hasRoom(uid_t user, qsizetype count) const;
  // Queues a best-of-three probe of each target, in their order, on behalf of `owner`, a client of
  // `user`; `done` runs once per target, from the event loop, unless cancel(owner) comes first.
  void enqueue(const QObject* owner, uid_t user, std::vector<ProbeTarget> targets, ProbeAnswered done);
  // Drops the owner's waiting probes and stops its running ones (their sockets close at once).
  void cancel(const QObject* owner);
  // At the daemon's end: drops every waiting probe and stops every running one, and starts none from now
  // on, so nothing more is sent while the clients are let go.
  void stopAll();

  int capacity() const { return _capacity; }
  int running() const { return int(_running.size()); }
  int waiting() const { return int(_waiting); }
  // Slots kept for each user served.
  int kept() const { return _kept; }

 private:
  // One call's targets, shared by its probes; `next` is the first not started yet.
  struct Call {
    const QObject* owner = nullptr;
    uid_t user = 0;
    std::vector<ProbeTarget> targets;
    size_t next = 0;
    // Targets not answered yet.
    size_t outstanding = 0;
    ProbeAnswered done;
  };
  struct UserQueue {
    // Calls with targets still waiting, in arrival order.
    std::deque<std::shared_ptr<Call>> calls;
    qsizetype waiting = 0;
    int running = 0;
    // Its kept share: 0 for a user the pool was not told of.
    int kept = 0;
    // Whether it is in _turns.
    bool inTurns = false;
  };
  struct RunningProbe {
    std::shared_ptr<Call> call;
    size_t index = 0;
  };

  static int owedTo(const UserQueue& queue) { return std::max(0, queue.kept - queue.running); }
  void addRunning(UserQueue& queue, int delta);
  bool mayStart(const UserQueue& queue) const;
  void startNext(UserQueue& queue);
  // A call of `owner` is answered whole or dropped.
  void releaseOwner(const QObject* owner);
  void pump();

  int _capacity;
  int _probeTimeoutMs;
  int _kept;
  bool _stopped = false;
  std::map<uid_t, UserQueue> _queues;
  // Users with probes waiting, in turn: the front is served next.
  std::deque<uid_t> _turns;
  // What all users are still owed of their kept shares: the free slots never fall below it.
  int _owed = 0;
  qsizetype _waiting = 0;
  // The users of the owners with calls queued or running, and how many such calls each has.
  std::map<const QObject*, std::pair<uid_t, int>> _owners;
  // Running probes by their ticket: the context object whose deletion stops the probe.
  QHash<QObject*, RunningProbe> _running;
};

}  // namespace helperd
