#pragma once
// The daemon's speed test: probes every entry of a latency list over UDP, all at once, and answers the
// same list with each answered entry's "mill" (and "state") filled in.

#include <QObject>
#include <QString>

#include <functional>

namespace helperd {

// At most this many entries are probed at the same moment; the rest wait for a free slot, so a huge
// list cannot exhaust the daemon's file descriptors.
inline constexpr int kMaxConcurrentProbes = 64;

// `model` is the JSON text of a list of latency records; each record's "addr" ("IP:PORT", IPv6 in
// brackets) is probed three times and the fastest answer counts. Records without a readable "addr" and
// records whose node stays silent come back unchanged. Text that is not a JSON array gives "[]".
// `done` runs once, on the calling thread's event loop, unless `context` is destroyed first.
void runDoPing(const QString& model, std::function<void(const QString&)> done, QObject* context,
               int probeTimeoutMs);

}  // namespace helperd
