#include "core/utils/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace {

QString demangle(const QByteArray& name) {
  int status = -1;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name.constData(), nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? QString::fromUtf8(plain.get()) : QString::fromUtf8(name);
}

// backtrace_symbols writes "module(symbol+offset) [address]"; symbol may be empty, the parentheses absent.
QString describe(const char* raw) {
  const QByteArray text(raw);
  const qsizetype open = text.lastIndexOf('(');
  const qsizetype close = text.lastIndexOf(')');
  QByteArray module = open > 0 ? text.left(open) : text.left(text.indexOf(' '));
  module = module.mid(module.lastIndexOf('/') + 1);
  if (open < 0 || close < open) return QStringLiteral("?? (%1)").arg(QString::fromUtf8(module));

  const QByteArray inside = text.mid(open + 1, close - open - 1);
  const qsizetype plus = inside.lastIndexOf('+');
  const QByteArray symbol = plus >= 0 ? inside.left(plus) : inside;
  if (symbol.isEmpty()) {
    return QStringLiteral("?? (%1%2)").arg(QString::fromUtf8(module), QString::fromUtf8(inside.mid(plus)));
  }
  return QStringLiteral("%1 (%2)").arg(demangle(symbol), QString::fromUtf8(module));
}

// The index of the first frame below capture's own. What lies above it differs between builds (a
// sanitizer's interceptor of backtrace adds a frame), so capture's frame is found by the function it
// belongs to, not counted. Where the symbol cannot be looked up, frame 0 is taken to be capture's own.
int firstCallerFrame(void* const* addresses, int depth) {
  const void* self = reinterpret_cast<const void*>(&StackTrace::capture);
  for (int i = 0; i < depth; ++i) {
    Dl_info info;
    if (dladdr(addresses[i], &info) != 0 && info.dli_saddr == self) return i + 1;
  }
  return 1;
}

}  // namespace

namespace StackTrace {

__attribute__((noinline)) QStringList capture(int skip, int maxFrames) {
  constexpr int kMaxDepth = 64;
  void* addresses[kMaxDepth];
  const int depth = backtrace(addresses, kMaxDepth);
  char** symbols = backtrace_symbols(addresses, depth);
  QStringList frames;
  for (int i = firstCallerFrame(addresses, depth) + skip; i < depth && frames.size() < maxFrames; ++i) {
    frames << (symbols ? describe(symbols[i]) : QStringLiteral("?? [%1]").arg(quintptr(addresses[i]), 0, 16));
  }
  std::free(symbols);
  return frames;
}

}  // namespace StackTrace
