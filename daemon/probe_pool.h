#pragma once
// Every UDP probe of the daemon's speed tests runs through one pool, so the probes in flight across all
// clients stay within a bound that fits the process's descriptor limit (each holds one socket); the rest
// wait in arrival order. A client that goes away takes its probes with it, running ones included.

#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <deque>

#include "ipc/udp_probe.h"

namespace helperd {

class ProbePool : public QObject {
 public:
  ProbePool(int capacity, int probeTimeoutMs, QObject* parent = nullptr);

  // Queues a best-of-three probe of `address`:`port` on behalf of `owner`; `done` runs once, from the
  // event loop, unless cancel(owner) comes first.
  void enqueue(const QObject* owner, const QHostAddress& address, quint16 port, ipc::UdpProbeDone done);
  // Drops the owner's waiting probes and stops its running ones (their sockets close at once).
  void cancel(const QObject* owner);

  int capacity() const { return _capacity; }
  int running() const { return int(_running.size()); }
  int waiting() const { return int(_waiting.size()); }

 private:
  struct Probe {
    const QObject* owner = nullptr;
    QHostAddress address;
    quint16 port = 0;
    ipc::UdpProbeDone done;
  };

  void pump();

  int _capacity;
  int _probeTimeoutMs;
  std::deque<Probe> _waiting;
  // Running probes by their ticket: the context object whose deletion stops the probe.
  QHash<QObject*, Probe> _running;
};

}  // namespace helperd
