#include "daemon/probe_pool.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace helperd {

ProbePool::ProbePool(int capacity, int probeTimeoutMs, QObject* parent)
    : QObject(parent), _capacity(qMax(1, capacity)), _probeTimeoutMs(probeTimeoutMs) {}

void ProbePool::enqueue(const QObject* owner, const QHostAddress& address, quint16 port,
                        ipc::UdpProbeDone done) {
  _waiting.push_back(Probe{owner, address, port, std::move(done)});
  pump();
}

void ProbePool::cancel(const QObject* owner) {
  _waiting.erase(
      std::remove_if(_waiting.begin(), _waiting.end(), [owner](const Probe& p) { return p.owner == owner; }),
      _waiting.end());
  QList<QObject*> tickets;
  for (auto it = _running.cbegin(); it != _running.cend(); ++it)
    if (it->owner == owner) tickets.append(it.key());
  for (QObject* ticket : std::as_const(tickets)) {
    _running.remove(ticket);
    // The probe's context: deleting it closes the probe's socket now and drops its outcome.
    delete ticket;
  }
  pump();
}

void ProbePool::pump() {
  while (int(_running.size()) < _capacity && !_waiting.empty()) {
    Probe probe = std::move(_waiting.front());
    _waiting.pop_front();
    auto* ticket = new QObject(this);
    const QHostAddress address = probe.address;
    const quint16 port = probe.port;
    _running.insert(ticket, std::move(probe));
    ipc::sendUdpProbeBestOfThree(
        address, port,
        [this, ticket](std::optional<ipc::UdpProbeAnswer> answer) {
          const auto it = _running.find(ticket);
          if (it == _running.end()) return;
          ipc::UdpProbeDone done = std::move(it->done);
          _running.erase(it);
          ticket->deleteLater();
          if (done) done(answer);
          pump();
        },
        _probeTimeoutMs, ticket);
  }
}

}  // namespace helperd
