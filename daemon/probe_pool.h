#pragma once
// Every UDP probe of the daemon's speed tests runs through one pool, so the probes in flight across all
// clients stay within a bound that fits the process's descriptor limit (each holds one socket); the rest
// wait. Each user has a queue of its own, bounded in length, and the queues are served in turn, with a
// few slots always kept free for every user the daemon serves: one user's flood delays nobody else's
// probes. A client that goes away takes its probes with it, running ones included.

#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <sys/types.h>
#include <deque>
#include <map>
#include <set>

#include "ipc/udp_probe.h"

namespace helperd {

// Probes one user may have waiting and running at once.
inline constexpr int kMaxQueuedProbesPerUser = 4096;
// Slots of the pool kept for each user while other users' probes fill the rest (fewer when the pool is
// small).
inline constexpr int kProbesKeptPerUser = 16;

class ProbePool : public QObject {
 public:
  // `users`: the users the daemon serves; each is kept its share of the capacity from the start.
  ProbePool(int capacity, int probeTimeoutMs, const std::set<uid_t>& users, QObject* parent = nullptr);

  // Whether `user` may queue `count` more probes.
  bool hasRoom(uid_t user, qsizetype count) const;
  // Queues a best-of-three probe of `address`:`port` on behalf of `owner`, a client of `user`; `done`
  // runs once, from the event loop, unless cancel(owner) comes first.
  void enqueue(const QObject* owner, uid_t user, const QHostAddress& address, quint16 port,
               ipc::UdpProbeDone done);
  // Drops the owner's waiting probes and stops its running ones (their sockets close at once).
  void cancel(const QObject* owner);
  // At the daemon's end: drops every waiting probe and stops every running one, and starts none from now
  // on, so nothing more is sent while the clients are let go.
  void stopAll();

  int capacity() const { return _capacity; }
  int running() const { return int(_running.size()); }
  int waiting() const;

 private:
  struct Probe {
    const QObject* owner = nullptr;
    uid_t user = 0;
    QHostAddress address;
    quint16 port = 0;
    ipc::UdpProbeDone done;
  };
  struct UserQueue {
    std::deque<Probe> waiting;
    int running = 0;
  };

  bool mayStart(uid_t user) const;
  void start(Probe probe);
  void pump();

  int _capacity;
  int _probeTimeoutMs;
  int _kept;
  bool _stopped = false;
  std::map<uid_t, UserQueue> _queues;
  // The user whose probe started last: the next turn goes to the one after it.
  uid_t _lastServed = 0;
  // Running probes by their ticket: the context object whose deletion stops the probe.
  QHash<QObject*, Probe> _running;
};

}  // namespace helperd
