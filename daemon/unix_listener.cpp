#include "daemon/unix_listener.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace helperd {
namespace {

QString systemError(const QString& what) {
  return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Tags of a POSIX access list as the kernel stores it in "system.posix_acl_access".
enum AclTag : quint16 { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
constexpr quint16 kReadWrite = 0x4 | 0x2;

void appendAclEntry(std::vector<char>* out, quint16 tag, quint16 perm, quint32 id) {
  posix_acl_xattr_entry entry{};
  // The kernel's format is little-endian, as is every machine this daemon is built for.
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
  entry.e_tag = tag;
  entry.e_perm = perm;
  entry.e_id = id;
  const char* bytes = reinterpret_cast<const char*>(&entry);
  out->insert(out->end(), bytes, bytes + sizeof(entry));
}

}  // namespace

bool allowUsersOnSocket(const QString& path, const std::set<uid_t>& users, QString* error) {
  // O_PATH without following links: whatever is at the path now is what gets changed, and only if it is
  // a socket.
  const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = systemError(QStringLiteral("open %1").arg(path));
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
  if (!ok) *error = QStringLiteral("%1 is not a socket").arg(path);
  // Extended attributes cannot be set through an O_PATH descriptor; its /proc entry names the same file
  // without following the original path again.
  const QByteArray self = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
  if (ok && !users.empty()) {
    std::vector<char> acl;
    posix_acl_xattr_header header{};
    header.a_version = POSIX_ACL_XATTR_VERSION;
    const char* bytes = reinterpret_cast<const char*>(&header);
    acl.insert(acl.end(), bytes, bytes + sizeof(header));
    appendAclEntry(&acl, kUserObj, kReadWrite, quint32(ACL_UNDEFINED_ID));
    for (const uid_t uid : users) appendAclEntry(&acl, kUser, kReadWrite, quint32(uid));
    appendAclEntry(&acl, kGroupObj, 0, quint32(ACL_UNDEFINED_ID));
    appendAclEntry(&acl, kMask, kReadWrite, quint32(ACL_UNDEFINED_ID));
    appendAclEntry(&acl, kOther, 0, quint32(ACL_UNDEFINED_ID));
    if (::setxattr(self.constData(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      if (errno == EOPNOTSUPP) {
        qWarning("%s keeps no access lists: the socket is open to every user, the peer check decides",
                 qPrintable(path));
        ok = ::chmod(self.constData(), 0666) == 0;
        if (!ok) *error = systemError(QStringLiteral("chmod %1").arg(path));
      } else {
        ok = false;
        *error = systemError(QStringLiteral("access list of %1").arg(path));
      }
    }
  }
  ::close(fd);
  return ok;
}

UnixListener::UnixListener(QObject* parent) : QObject(parent) {
  _retry.setSingleShot(true);
  connect(&_retry, &QTimer::timeout, this, [this] {
    if (_notifier) _notifier->setEnabled(true);
    acceptPending();
  });
}

UnixListener::~UnixListener() {
  close();
}

bool UnixListener::listen(const QString& path, QString* error) {
  close();
  const QByteArray native = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (size_t(native.size()) >= sizeof(address.sun_path)) {
    *error = QStringLiteral("socket path too long: %1").arg(path);
    return false;
  }
  std::memcpy(address.sun_path, native.constData(), size_t(native.size()));

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = systemError(QStringLiteral("socket"));
    return false;
  }
  // The file bind() creates takes this mode (less the umask): owner only from the first moment.
  if (::fchmod(fd, 0600) != 0) {
    *error = systemError(QStringLiteral("fchmod"));
    ::close(fd);
    return false;
  }
  // A stale socket file left by a daemon that did not end cleanly; nothing else may stand there.
  struct stat old {};
  if (::lstat(native.constData(), &old) == 0 && S_ISSOCK(old.st_mode)) ::unlink(native.constData());
  const mode_t previousMask = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::umask(previousMask);
  if (bound != 0 || ::listen(fd, kBacklog) != 0) {
    *error = systemError(QStringLiteral("listen on %1").arg(path));
    ::close(fd);
    return false;
  }
  struct stat made {};
  if (::lstat(native.constData(), &made) == 0) {
    _device = made.st_dev;
    _inode = made.st_ino;
  }
  _fd = fd;
  _path = path;
  _notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &UnixListener::acceptPending);
  return true;
}

void UnixListener::close() {
  _retry.stop();
  delete _notifier;
  _notifier = nullptr;
  if (_fd < 0) return;
  ::close(_fd);
  _fd = -1;
  // Only the file this listener made: a later daemon's socket at the same path stays.
  const QByteArray native = QFile::encodeName(_path);
  struct stat info {};
  if (::lstat(native.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == _device &&
      info.st_ino == _inode)
    ::unlink(native.constData());
}

void UnixListener::acceptPending() {
  // Until the backlog is empty, so connections refused at once leave no crowd in it that keeps others
  // out; within a bound, so a stream of them cannot starve the rest of the event loop. The notifier fires
  // again on the next turn while some are left.
  for (int i = 0; i < kMaxAcceptsPerTurn && _fd >= 0; ++i) {
    const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client >= 0) {
      emit accepted(client);
      continue;
    }
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return;
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
        // That one connection failed; the listener is fine.
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        // Out of descriptors or memory: the connection waits in the backlog until some are free again.
        // The notifier stays off meanwhile, else it would fire at once, again and again.
        if (_notifier) _notifier->setEnabled(false);
        _retry.start(kRetryAfterExhaustionMs);
        return;
      default: {
        const QString reason = systemError(QStringLiteral("accept on %1").arg(_path));
        close();
        emit lost(reason);
        return;
      }
    }
  }
}

}  // namespace helperd
