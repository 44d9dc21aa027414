#pragma once
// Writing a whole buffer to a file descriptor, and replacing a file's content in one step.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// Replaces the file at `path` with `data`: written to a new file named by the mkostemp pattern `temporary`
// (in the same folder; mode 0600 from its creation, then `mode`), flushed to disk, then renamed over
// `path`. A failure, or a crash at any point, leaves the old file whole (and, after a crash, the new one
// under its temporary name).
inline bool replaceFile(const QByteArray& path, QByteArray temporary, const QByteArray& data,
                        mode_t mode = 0600) {
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temporary.constData(), path.constData()) != 0) {
    ::unlink(temporary.constData());
    return false;
  }
  return true;
}
