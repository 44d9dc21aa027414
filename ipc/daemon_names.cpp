#include "ipc/daemon_names.h"

#include <QMutex>
#include <QtGlobal>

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

QString socketPath() {
  return underRoot(QStringLiteral("/run/") + serviceName() + QStringLiteral(".sock"));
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

QString systemctlProgram() {
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  return pick(o.systemctl, "ZARVO_SYSTEMCTL", QStringLiteral("systemctl"));
}

QString pkexecProgram() {
  Overrides& o = overrides();
  QMutexLocker lock(&o.mutex);
  return pick(o.pkexec, "ZARVO_PKEXEC", QStringLiteral("pkexec"));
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
