#pragma once
// Paces one user's line operations (those that start, repeat or end a connection attempt to a node): a
// few at once, then one per interval. Each operation books its turn when it comes, so operations from
// several connections of the user run in the order they came.

#include <QtGlobal>

#include <algorithm>

namespace helperd {

class LinePace {
 public:
  // Operations that may run at once after a quiet time, and the interval between later ones.
  static constexpr int kBurst = 5;
  static constexpr qint64 kIntervalMs = 100;

  // Books the next turn for an operation that came at `nowMs` (a monotonic clock); the time it may run,
  // `nowMs` itself when it need not wait.
  qint64 book(qint64 nowMs) {
    const qint64 at = std::max(nowMs, _nextMs - (kBurst - 1) * kIntervalMs);
    _nextMs = std::max(_nextMs, at) + kIntervalMs;
    return at;
  }

 private:
  // When the operations booked so far would have run one per interval (the bucket's theoretical time).
  qint64 _nextMs = 0;
};

}  // namespace helperd
