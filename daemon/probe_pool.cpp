#include "daemon/probe_pool.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace helperd {

ProbePool::ProbePool(int capacity, int probeTimeoutMs, const std::set<uid_t>& users, QObject* parent)
    : QObject(parent),
      _capacity(qMax(1, capacity)),
      _probeTimeoutMs(probeTimeoutMs),
      _kept(std::min<int>(kProbesKeptPerUser, _capacity / int(qMax<size_t>(users.size(), 1)))) {
  for (const uid_t user : users) _queues[user];
}

int ProbePool::waiting() const {
  int count = 0;
  for (const auto& [user, queue] : _queues) count += int(queue.waiting.size());
  return count;
}

bool ProbePool::hasRoom(uid_t user, qsizetype count) const {
  const auto it = _queues.find(user);
  const qsizetype queued =
      it == _queues.end() ? 0 : qsizetype(it->second.waiting.size()) + it->second.running;
  return queued + count <= kMaxQueuedProbesPerUser;
}

void ProbePool::enqueue(const QObject* owner, uid_t user, const QHostAddress& address, quint16 port,
                        ipc::UdpProbeDone done) {
  if (_stopped) return;
  _queues[user].waiting.push_back(Probe{owner, user, address, port, std::move(done)});
  pump();
}

void ProbePool::cancel(const QObject* owner) {
  for (auto& [user, queue] : _queues)
    queue.waiting.erase(std::remove_if(queue.waiting.begin(), queue.waiting.end(),
                                       [owner](const Probe& p) { return p.owner == owner; }),
                        queue.waiting.end());
  QList<QObject*> tickets;
  for (auto it = _running.cbegin(); it != _running.cend(); ++it)
    if (it->owner == owner) tickets.append(it.key());
  for (QObject* ticket : std::as_const(tickets)) {
    --_queues[_running.value(ticket).user].running;
    _running.remove(ticket);
    // The probe's context: deleting it closes the probe's socket now and drops its outcome.
    delete ticket;
  }
  pump();
}

void ProbePool::stopAll() {
  _stopped = true;
  for (auto& [user, queue] : _queues) {
    queue.waiting.clear();
    queue.running = 0;
  }
  // Deleting a ticket closes its probe's socket and drops its outcome.
  const QList<QObject*> tickets = _running.keys();
  _running.clear();
  qDeleteAll(tickets);
}

bool ProbePool::mayStart(uid_t user) const {
  // The free slots must stay enough for what every other user is still owed of its kept share.
  int owed = 0;
  for (const auto& [other, queue] : _queues)
    if (other != user) owed += std::max(0, _kept - queue.running);
  return _capacity - int(_running.size()) > owed;
}

void ProbePool::start(Probe probe) {
  auto* ticket = new QObject(this);
  const QHostAddress address = probe.address;
  const quint16 port = probe.port;
  ++_queues[probe.user].running;
  _running.insert(ticket, std::move(probe));
  ipc::sendUdpProbeBestOfThree(
      address, port,
      [this, ticket](std::optional<ipc::UdpProbeAnswer> answer) {
        const auto it = _running.find(ticket);
        if (it == _running.end()) return;
        ipc::UdpProbeDone done = std::move(it->done);
        --_queues[it->user].running;
        _running.erase(it);
        ticket->deleteLater();
        if (done) done(answer);
        pump();
      },
      _probeTimeoutMs, ticket);
}

void ProbePool::pump() {
  // The users in turn, starting after the one served last, one probe each time round.
  bool started = !_stopped;
  while (started && int(_running.size()) < _capacity) {
    started = false;
    auto it = _queues.upper_bound(_lastServed);
    for (size_t step = 0; step < _queues.size(); ++step, ++it) {
      if (it == _queues.end()) it = _queues.begin();
      if (it->second.waiting.empty() || !mayStart(it->first)) continue;
      Probe probe = std::move(it->second.waiting.front());
      it->second.waiting.pop_front();
      _lastServed = it->first;
      start(std::move(probe));
      started = true;
      break;
    }
  }
}

}  // namespace helperd
