#pragma once
// The host's rule for integers written as text (channel text integers and the daemon's reply texts):
// an optional single "+" or "-" followed by one or more ASCII digits and nothing else, within the signed
// 64-bit range. Anything else (the empty text, a lone sign, blanks, other characters, overflow) gives no
// value.

#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace host {

std::optional<qint64> parseDecimal(QStringView text);

// The value narrowed to a signed 32-bit integer, or no value when it does not fit.
std::optional<qint32> narrowToInt32(qint64 value);

}  // namespace host
