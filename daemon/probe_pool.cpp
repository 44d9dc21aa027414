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
  for (const uid_t user : users) {
    _queues[user].kept = _kept;
    _owed += _kept;
  }
}

bool ProbePool::hasRoom(uid_t user, qsizetype count) const {
  const auto it = _queues.find(user);
  const qsizetype queued = it == _queues.end() ? 0 : it->second.waiting + it->second.running;
  return queued + count <= kMaxQueuedProbesPerUser;
}

void ProbePool::enqueue(const QObject* owner, uid_t user, std::vector<ProbeTarget> targets,
                        ProbeAnswered done) {
  if (_stopped || targets.empty()) return;
  auto call = std::make_shared<Call>();
  call->owner = owner;
  call->user = user;
  call->outstanding = targets.size();
  call->targets = std::move(targets);
  call->done = std::move(done);
  UserQueue& queue = _queues[user];
  queue.waiting += qsizetype(call->targets.size());
  _waiting += qsizetype(call->targets.size());
  queue.calls.push_back(std::move(call));
  auto& [ownerUser, calls] = _owners[owner];
  ownerUser = user;
  ++calls;
  if (!queue.inTurns) {
    queue.inTurns = true;
    _turns.push_back(user);
  }
  pump();
}

void ProbePool::releaseOwner(const QObject* owner) {
  const auto it = _owners.find(owner);
  if (it != _owners.end() && --it->second.second == 0) _owners.erase(it);
}

void ProbePool::cancel(const QObject* owner) {
  const auto found = _owners.find(owner);
  if (found == _owners.end()) return;
  const uid_t user = found->second.first;
  _owners.erase(found);
  UserQueue& queue = _queues[user];
  // Only its user's queue holds its calls.
  for (auto it = queue.calls.begin(); it != queue.calls.end();) {
    Call& call = **it;
    if (call.owner != owner) {
      ++it;
      continue;
    }
    const qsizetype dropped = qsizetype(call.targets.size() - call.next);
    queue.waiting -= dropped;
    _waiting -= dropped;
    // Its running probes, stopped below, hold the call: nothing of the list is kept for them.
    call.done = nullptr;
    call.targets.clear();
    call.next = 0;
    it = queue.calls.erase(it);
  }
  if (queue.waiting == 0 && queue.inTurns) {
    queue.inTurns = false;
    _turns.erase(std::find(_turns.begin(), _turns.end(), user));
  }
  QList<QObject*> tickets;
  for (auto it = _running.cbegin(); it != _running.cend(); ++it)
    if (it->call->owner == owner) tickets.append(it.key());
  for (QObject* ticket : std::as_const(tickets)) {
    addRunning(queue, -1);
    _running.remove(ticket);
    // The probe's context: deleting it closes the probe's socket now and drops its outcome.
    delete ticket;
  }
  pump();
}

void ProbePool::stopAll() {
  _stopped = true;
  _owed = 0;
  for (auto& [user, queue] : _queues) {
    queue.calls.clear();
    queue.waiting = 0;
    queue.running = 0;
    queue.inTurns = false;
    _owed += owedTo(queue);
  }
  _turns.clear();
  _owners.clear();
  _waiting = 0;
  // Deleting a ticket closes its probe's socket and drops its outcome.
  const QList<QObject*> tickets = _running.keys();
  _running.clear();
  qDeleteAll(tickets);
}

void ProbePool::addRunning(UserQueue& queue, int delta) {
  _owed -= owedTo(queue);
  queue.running += delta;
  _owed += owedTo(queue);
}

bool ProbePool::mayStart(const UserQueue& queue) const {
  // The free slots must stay enough for what every other user is still owed of its kept share.
  return _capacity - int(_running.size()) > _owed - owedTo(queue);
}

void ProbePool::startNext(UserQueue& queue) {
  std::shared_ptr<Call> call = queue.calls.front();
  const size_t index = call->next++;
  if (call->next == call->targets.size()) queue.calls.pop_front();
  --queue.waiting;
  --_waiting;
  addRunning(queue, 1);
  auto* ticket = new QObject(this);
  const ProbeTarget target = call->targets[index];
  _running.insert(ticket, RunningProbe{std::move(call), index});
  ipc::sendUdpProbeBestOfThree(
      target.address, target.port,
      [this, ticket](std::optional<ipc::UdpProbeAnswer> answer) {
        const auto it = _running.find(ticket);
        if (it == _running.end()) return;
        const RunningProbe probe = std::move(*it);
        _running.erase(it);
        addRunning(_queues[probe.call->user], -1);
        ticket->deleteLater();
        if (--probe.call->outstanding == 0) releaseOwner(probe.call->owner);
        // A copy: the callback may cancel its owner's calls, which lets go of the call's own.
        const ProbeAnswered done = probe.call->done;
        if (done) done(probe.index, answer);
        pump();
      },
      _probeTimeoutMs, ticket);
}

void ProbePool::pump() {
  // The users with probes waiting in turn, one probe each time round; a user that may not start one now
  // keeps its place for the next.
  while (!_stopped && int(_running.size()) < _capacity && !_turns.empty()) {
    bool started = false;
    for (size_t step = 0, users = _turns.size(); step < users && !started; ++step) {
      const uid_t user = _turns.front();
      _turns.pop_front();
      UserQueue& queue = _queues[user];
      if (!mayStart(queue)) {
        _turns.push_back(user);
        continue;
      }
      startNext(queue);
      if (queue.waiting > 0)
        _turns.push_back(user);
      else
        queue.inTurns = false;
      started = true;
    }
    if (!started) break;
  }
}

}  // namespace helperd
