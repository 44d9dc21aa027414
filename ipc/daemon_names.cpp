#include "ipc/daemon_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtGlobal>

#include <sys/stat.h>
#include <unistd.h>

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

QString untrustedOverride() {
  const QString r = root();
  if (!r.isEmpty()) {
    if (!QFileInfo(r).isAbsolute())
      return QStringLiteral("the daemon root %1 is not an absolute path").arg(r);
    const QString problem = rootOwnedProblem(r, false);
    if (!problem.isEmpty()) return QStringLiteral("the daemon root ") + problem;
  }
  if (!overridesInForce()) return QString();
  if (const std::optional<QString> systemctl = systemctlProgram()) {
    const QFileInfo program(*systemctl);
    if (!program.isAbsolute())
      return QStringLiteral("the systemctl %1 is not an absolute path").arg(*systemctl);
    QString problem = rootOwnedProblem(program.absolutePath(), false);
    if (problem.isEmpty()) problem = rootOwnedProblem(program.absoluteFilePath(), true);
    if (!problem.isEmpty()) return QStringLiteral("the systemctl ") + problem;
  }
  return QString();
}

QString untrustedOverrideForThisProcess() {
  if (::geteuid() != 0) return QString();
  if (!root().isEmpty()) QDir().mkpath(root());
  return untrustedOverride();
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
