#include "host/decimal_rule.h"

#include <limits>

namespace host {

std::optional<qint64> parseDecimal(QStringView text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the 64-bit minimum, which has no positive twin, fits.
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    if (value < kMin / 10) return std::nullopt;
    value *= 10;
    if (value < kMin + digit) return std::nullopt;
    value -= digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

std::optional<qint32> narrowToInt32(qint64 value) {
  if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
    return std::nullopt;
  return static_cast<qint32>(value);
}

}  // namespace host
