#pragma once
// The daemon's speed test: probes every entry of a latency list over UDP, as many at once as the probe
// pool allows, and answers the same list with each answered entry's "mill" (and "state") filled in.

#include <QObject>
#include <QString>

#include <algorithm>

#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/proxy_session.h"
#include "ipc/udp_probe.h"

namespace helperd {

class ProbePool;

// What one address of a list takes while its speed test runs, for the bound of what one user may have in
// progress (its record here, its place in the probe pool's queue, the probe's callback).
inline constexpr qint64 kHeldBytesPerAddress = 256;
// What an answered address may add to the answer as the reply writes it: `,"mill":N,"state":N` with its
// quotes escaped, N up to 20 digits.
inline constexpr qint64 kAnswerBytesPerAddress = 48;
// What each "mill" or "state" key of a record may add: the answer's digits in place of its value.
inline constexpr qint64 kAnswerBytesPerKey = 20;
// The reply's own fields around the answer's text.
inline constexpr qint64 kReplyFieldBytes = 64;

// A latency list as the daemon holds it while probing: its text and one small record per element that is
// an object with a readable "addr". Nothing else of the list is kept, so what it holds is its text and
// its records, however it is built.
struct PingList {
  struct Target {
    // The element's place in the list.
    quint32 element = 0;
    NodeAddress address;
    std::optional<ipc::UdpProbeAnswer> answer;
  };

  // The list's JSON text; "[]" when the model was no JSON array.
  std::string text = "[]";
  // In the order of their elements.
  std::vector<Target> targets;
  // The quotes and backslashes of the text: the reply escapes each, so each counts twice there.
  qint64 escapes = 0;
  // The "mill" and "state" keys of the records: each takes an answer's value.
  qint64 answerKeys = 0;

  // What the list holds while it runs.
  qint64 runningBytes() const { return qint64(text.size()) + qint64(targets.size()) * kHeldBytesPerAddress; }
  // The most its answer can take as the reply is sent: the text as written again (never longer than as
  // read), each quote and backslash escaped, what each address and each answered key may add, and the
  // reply's fields; a reply is never larger than a frame (a longer one is sent as an error).
  qint64 answerBytesAtMost() const;
  // What the list counts against its user's bound from the call to the client's taking of the answer:
  // the larger of the two.
  qint64 heldBytes() const { return std::max(runningBytes(), answerBytesAtMost()); }
};

// Reads `model`, the JSON text of a list of latency records. An element's "addr" ("IP:PORT", IPv6 in
// brackets) makes it a target; repeated keys count by their last value.
PingList readPingList(const QString& model);
// The list's text with every answered target's "mill" (and "state") set, written compactly: keys and
// elements in their order, a key that is not there yet added at the end of its record.
std::string writePingAnswer(const PingList& list);

// Probes each target of `list` three times through `pool`; the fastest answer counts. `done` runs once
// with the answer text, on the calling thread's event loop, unless `owner` is destroyed or its probes are
// cancelled first. The probes are queued for `user`; false, and `done` never runs, when that user's queue
// has no room for them all.
bool runDoPing(PingList list, std::function<void(const QString&)> done, QObject* owner, uid_t user,
               ProbePool& pool);

}  // namespace helperd
