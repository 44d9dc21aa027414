#pragma once
// Writing a whole buffer to a file descriptor.
#include <unistd.h>

#include <QByteArray>
#include <cerrno>

// Writes all of `data` to `fd`, again after an interruption; false on an error (or a write that takes
// nothing, which would never end).
inline bool writeAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}
