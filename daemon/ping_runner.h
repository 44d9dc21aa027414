#pragma once
// The daemon's speed test: probes every entry of a latency list over UDP, as many at once as the probe
// pool allows, and answers the same list with each answered entry's "mill" (and "state") filled in.

#include <QObject>
#include <QString>

#include <sys/types.h>
#include <functional>

namespace helperd {

class ProbePool;

// `model` is the JSON text of a list of latency records; each record's "addr" ("IP:PORT", IPv6 in
// brackets) is probed three times through `pool` and the fastest answer counts. Records without a
// readable "addr" and records whose node stays silent come back unchanged. Text that is not a JSON array
// gives "[]". `done` runs once, on the calling thread's event loop, unless `owner` is destroyed or its
// probes are cancelled first. The probes are queued for `user`; false, and `done` never runs, when that
// user's queue has no room for them all.
bool runDoPing(const QString& model, std::function<void(const QString&)> done, QObject* owner, uid_t user,
               ProbePool& pool);

}  // namespace helperd
