#pragma once
#include <QString>

class QWidget;

// Start-up timing for measurements, off unless the environment sets ZARVO_STARTUP_TRACE=1: once `widget`
// has painted its first frame, one line "zarvo-startup <what> <wall-clock ms since the epoch>" goes to
// standard error. The measuring script compares it with the time at which it started the program.
namespace StartupTrace {
void reportFirstPaint(QWidget* widget, const QString& what);
}  // namespace StartupTrace
