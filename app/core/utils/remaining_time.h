#pragma once
#include <QtNumeric>
#include <limits>
#include <optional>

// Milliseconds from `nowMs` until an expiry given in Unix seconds ("vipExpire"; none counts as 0). The
// service's value is not trusted to fit: the product and the difference saturate at the ends of the 64-bit
// range instead of overflowing, so an absurdly far expiry reads as very far, not as already past.
inline qint64 remainingMs(std::optional<qint64> expirySeconds, qint64 nowMs) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  const qint64 seconds = expirySeconds.value_or(0);
  qint64 expiryMs = 0;
  if (qMulOverflow(seconds, qint64(1000), &expiryMs)) expiryMs = seconds > 0 ? kMax : kMin;
  qint64 remaining = 0;
  if (qSubOverflow(expiryMs, nowMs, &remaining)) remaining = nowMs < 0 ? kMax : kMin;
  return remaining;
}
