#pragma once
#include <QStringList>

// The calling thread's call stack as text, innermost frame first.
namespace StackTrace {
// One text per frame ("function (module)", or "?? (module+offset)" where the symbol is not exported),
// C++ names demangled. capture's own frame, and whatever lies above it, is never included; `skip` drops
// that many more from the top.
QStringList capture(int skip, int maxFrames);
}  // namespace StackTrace
