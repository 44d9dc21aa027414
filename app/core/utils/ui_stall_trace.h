#pragma once
#include <QString>

class QWidget;

// Event-loop stall measurement for one stretch of work, off unless the environment sets
// ZARVO_STALL_TRACE=1 (like the start-up trace). Between `begin` and `end` a 1 ms heartbeat runs on the UI
// thread; `end` writes one line to standard error:
//
//   zarvo-stall <what> longest_ms=<longest gap between ticks beyond the 1 ms period> duration_ms=<...>
//               worst=<ms since begin>:<gap beyond the period>,... (the five longest, oldest first)
//
// so a measuring script can tell how long the window was kept from its event loop. `reportTarget` writes
// "zarvo-stall-target <what> <x> <y>" with the widget's centre in screen coordinates whenever it is
// painted at a new place, for a script that clicks it (the last line holds).
namespace UiStallTrace {
bool enabled();
void begin(const QString& what);
void end(const QString& what);
void reportTarget(QWidget* widget, const QString& what);
}  // namespace UiStallTrace
