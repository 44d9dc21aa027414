#pragma once
// The host's two text outlets for daemon matters: the system log and standard output. Both are thread-safe.

#include <QString>

#include <functional>

namespace host {

using LineSink = std::function<void(const QString& line)>;

// One entry in the system log (syslog(3)), written as plain text, never as a format.
void writeSystemLog(const QString& line);
// One line on standard output, flushed at once.
void writeStandardOutput(const QString& line);

// A text as a quoted literal: between double quotes, with a backslash before a double quote or a
// backslash, and control characters escaped (\0 \t \n \r, others as \u{hex}).
QString quotedForm(const QString& text);

}  // namespace host
