#include "ipc/daemon_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace ipc::names {
namespace {

struct Overrides {
  QMutex mutex;
  std::optional<QString> root;
  std::optional<QString> systemctl;
  std::optional<QString> pkexec;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

QString pick(const std::optional<QString>& set, const char* env, const QString& fallback) {
  if (set) return *set;
  const QString fromEnv = qEnvironmentVariable(env);
  return fromEnv.isEmpty() ? fallback : fromEnv;
}

QString underRoot(const QString& absolute) {
  return root() + absolute;
}

// The override of one program, from the setter or the environment; no value when none.
std::optional<QString> programOverride(const std::optional<QString>& set, const char* env) {
  const QString value = pick(set, env, QString());
  if (value.isEmpty()) return std::nullopt;
  return value;
}

// "" when no one but root can rename or replace anything on the way to `path`: every folder above it, as
// written and with its links resolved, belongs to root and is writable by nobody else, or is sticky (as
// /tmp is: others may add entries there, not move root's); a link on the way belongs to root. Else the
// reason.
QString ancestorsProblem(const QString& path) {
  for (const QString& walked : {QDir::cleanPath(path), QFileInfo(path).canonicalFilePath()}) {
    QString folder = walked;
    while (!walked.isEmpty() && folder != QStringLiteral("/")) {
      folder = QFileInfo(folder).path();
      struct stat info {};
      if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return folder + QStringLiteral(" is missing");
      if (info.st_uid != 0) return folder + QStringLiteral(" does not belong to root");
      if (S_ISLNK(info.st_mode)) continue;
      if (!S_ISDIR(info.st_mode)) return folder + QStringLiteral(" is not a folder");
      if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
        return folder + QStringLiteral(" is writable by group or others");
    }
  }
  return QString();
}

// "" when `path` is a folder (or, with `file`, a regular file) that belongs to root and is not writable by
// group or others, in folders that only root controls; else the reason. A link counts only when root owns
// it, and then its target is checked.
QString rootOwnedProblem(const QString& path, bool file) {
  const QString above = ancestorsProblem(path);
  if (!above.isEmpty()) return above;
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0) return path + QStringLiteral(" is missing");
  if (S_ISLNK(info.st_mode)) {
    if (info.st_uid != 0) return path + QStringLiteral(" is a link that does not belong to root");
    if (::stat(native.constData(), &info) != 0) return path + QStringLiteral(" is a broken link");
  }
  if (file ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
    return path + (file ? QStringLiteral(" is not a plain file") : QStringLiteral(" is not a folder"));
  if (info.st_uid != 0) return path + QStringLiteral(" does not belong to root");
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return path + QStringLiteral(" is writable by group or others");
  return QString();
}

// Closes its descriptor when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : _fd(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    reset();
    _fd = std::exchange(other._fd, -1);
    return *this;
  }
  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }

 private:
  void reset() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }
  int _fd;
};

// The kernel's own bound on the links one lookup follows.
constexpr int kMaxLinks = 40;

QString systemError(const QString& what) {
  return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// "" when the folder open at `fd` belongs to root and no one else can add, rename or remove its entries;
// a folder on the way (not `last`) may be sticky and open to others, as /tmp is.
QString folderProblem(int fd, const QString& shown, bool last) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return systemError(shown);
  if (!S_ISDIR(info.st_mode)) return shown + QStringLiteral(" is not a folder");
  if (info.st_uid != 0) return shown + QStringLiteral(" does not belong to root");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) && (last || !(info.st_mode & S_ISVTX)))
    return shown + QStringLiteral(" is writable by group or others");
  return QString();
}

// Opens the folder at the absolute `path` as the system resolves it, one name at a time from "/", each
// name opened without following it: every folder entered (".." too) passes folderProblem(), every link
// belongs to root and its target is walked the same way. With `make`, a missing folder is made by this
// process under the folder that passed last; never when a ".." follows, since what the ".." leads to was
// not checked yet. The O_PATH descriptor, or -1 with the reason in `problem`.
int openRootFolder(const QString& path, bool make, QString* problem) {
  QStringList pending = path.split(u'/', Qt::SkipEmptyParts);
  OwnedFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  QString at = QStringLiteral("/");  // the open folder as the system resolved it
  *problem = folder.get() < 0 ? systemError(at) : folderProblem(folder.get(), at, false);
  int links = 0;
  // The folders this walk made, each by the folder it was made in: removed again should the root be
  // refused after all (the system may fail to make one, such as on a full disk).
  std::vector<std::pair<OwnedFd, QByteArray>> made;
  while (problem->isEmpty() && !pending.isEmpty()) {
    const QString name = pending.takeFirst();
    if (name == u'.') continue;
    const bool up = name == QLatin1String("..");
    const QString next = up ? (at.lastIndexOf(u'/') > 0 ? at.left(at.lastIndexOf(u'/')) : QStringLiteral("/"))
                            : (at == u'/' ? at : at + u'/') + name;
    const QByteArray native = QFile::encodeName(name);
    OwnedFd entry(::openat(folder.get(), native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0 && errno == ENOENT && make && !up && !pending.contains(QStringLiteral(".."))) {
      // Only new, empty folders follow the first one made, so the names left are all that could still
      // refuse the path: they are checked before anything is made.
      const auto tooLong = [](const QString& n) { return QFile::encodeName(n).size() > NAME_MAX; };
      if (tooLong(name) || std::any_of(pending.cbegin(), pending.cend(), tooLong)) {
        *problem = path + QStringLiteral(" has a name longer than %1 bytes").arg(NAME_MAX);
        break;
      }
      if (::mkdirat(folder.get(), native.constData(), 0755) == 0) {
        made.emplace_back(OwnedFd(::dup(folder.get())), native);
      } else if (errno != EEXIST) {
        *problem = systemError(QStringLiteral("cannot make ") + next);
        break;
      }
      entry = OwnedFd(::openat(folder.get(), native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (entry.get() < 0) {
      *problem = errno == ENOENT ? next + QStringLiteral(" is missing") : systemError(next);
      break;
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) {
      *problem = systemError(next);
      break;
    }
    if (S_ISLNK(info.st_mode)) {
      if (info.st_uid != 0) {
        *problem = next + QStringLiteral(" is a link that does not belong to root");
        break;
      }
      char target[PATH_MAX];
      const ssize_t size = ::readlinkat(entry.get(), "", target, sizeof target);
      if (++links > kMaxLinks || size <= 0 || size_t(size) >= sizeof target) {
        *problem = next + QStringLiteral(" is a link that cannot be followed");
        break;
      }
      const QString to = QFile::decodeName(QByteArray(target, int(size)));
      pending = to.split(u'/', Qt::SkipEmptyParts) + pending;
      if (to.startsWith(u'/')) {
        folder = OwnedFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        at = QStringLiteral("/");
        if (folder.get() < 0) *problem = systemError(at);
      }
      continue;
    }
    *problem = folderProblem(entry.get(), next, false);
    folder = std::move(entry);
    at = next;
  }
  if (problem->isEmpty()) *problem = folderProblem(folder.get(), at, true);
  if (problem->isEmpty()) return folder.release();
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    ::unlinkat(it->first.get(), it->second.constData(), AT_REMOVEDIR);
  return -1;
}

}  // namespace

QString serviceName() {
  return QString::fromLatin1(kServiceName);
}
QString helperBinaryName() {
  return QString::fromLatin1(kHelperBinaryName);
}

QString root() {
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  QString r = pick(o.root, "ZARVO_DAEMON_ROOT", QString());
  while (r.endsWith(u'/')) r.chop(1);
  return r;
}

QString runtimeDir() {
  return underRoot(QStringLiteral("/run/") + serviceName());
}
QString socketPath() {
  return runtimeDir() + u'/' + serviceName() + QStringLiteral(".sock");
}
QString installedBinaryPath() {
  return underRoot(QStringLiteral("/usr/local/libexec/") + serviceName());
}
QString unitName() {
  return serviceName() + QStringLiteral(".service");
}
QString unitPath() {
  return underRoot(QStringLiteral("/etc/systemd/system/") + unitName());
}
QString configDir() {
  return underRoot(QStringLiteral("/etc/") + serviceName());
}
QString allowedUserPath() {
  return configDir() + QStringLiteral("/allowed-user");
}

bool overridesInForce() {
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  return programOverride(o.root, "ZARVO_DAEMON_ROOT") || programOverride(o.systemctl, "ZARVO_SYSTEMCTL") ||
         programOverride(o.pkexec, "ZARVO_PKEXEC");
}

std::optional<QString> systemctlProgram() {
  if (!overridesInForce()) return QStringLiteral("systemctl");
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  return programOverride(o.systemctl, "ZARVO_SYSTEMCTL");
}

std::optional<QString> pkexecProgram() {
  if (!overridesInForce()) return QStringLiteral("pkexec");
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  return programOverride(o.pkexec, "ZARVO_PKEXEC");
}

HeldRoot::~HeldRoot() {
  if (_fd >= 0) ::close(_fd);
}

QString HeldRoot::local(const QString& path) const {
  if (_fd < 0 || !(path == _root || path.startsWith(_root + u'/'))) return path;
  // The magic link names the held folder itself; the rest is resolved from there.
  return QStringLiteral("/proc/self/fd/%1").arg(_fd) + path.mid(_root.size());
}

QString holdOverridesForThisProcess(HeldRoot* held) {
  if (::geteuid() != 0 || !overridesInForce()) return QString();
  // The program first: the root is made, where missing, only when everything else passed.
  if (const std::optional<QString> systemctl = systemctlProgram()) {
    const QFileInfo program(*systemctl);
    if (!program.isAbsolute())
      return QStringLiteral("the systemctl %1 is not an absolute path").arg(*systemctl);
    QString problem = rootOwnedProblem(program.absolutePath(), false);
    if (problem.isEmpty()) problem = rootOwnedProblem(program.absoluteFilePath(), true);
    if (!problem.isEmpty()) return QStringLiteral("the systemctl ") + problem;
  }
  const QString r = root();
  if (r.isEmpty()) return QString();
  if (!QFileInfo(r).isAbsolute()) return QStringLiteral("the daemon root %1 is not an absolute path").arg(r);
  QString problem;
  const int fd = openRootFolder(r, true, &problem);
  if (fd < 0) return QStringLiteral("the daemon root ") + problem;
  if (held->_fd >= 0) ::close(held->_fd);
  held->_fd = fd;
  held->_root = r;
  return QString();
}

void setRootOverride(std::optional<QString> root) {
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  o.root = std::move(root);
}

void setSystemctlOverride(std::optional<QString> program) {
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  o.systemctl = std::move(program);
}

void setPkexecOverride(std::optional<QString> program) {
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  o.pkexec = std::move(program);
}

}  // namespace ipc::names
