#include "ipc/helper_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "ipc/daemon_names.h"

namespace ipc {
namespace {

// Writes `data` to `path` through a temporary file in the same folder that is renamed over the target
// only when complete; a running executable can be replaced this way, and a failure leaves the old file.
// Opened through `root`, the messages name `path` itself.
bool writeFileAtomically(const names::HeldRoot& root, const QString& path, const QByteArray& data,
                         QFileDevice::Permissions mode, QString* error) {
  const QString local = root.local(path);
  if (!QDir().mkpath(QFileInfo(local).absolutePath())) {
    *error = QStringLiteral("cannot create the folder of %1").arg(path);
    return false;
  }
  QTemporaryFile file(local + QStringLiteral(".XXXXXX"));
  if (!file.open() || file.write(data) != data.size() || !file.flush() || !file.setPermissions(mode)) {
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  fsync(file.handle());
  if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(local).constData()) != 0) {
    *error = QStringLiteral("cannot replace %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  // Renamed away: nothing left for the temporary file to remove.
  file.setAutoRemove(false);
  return true;
}

bool runSystemctl(const QString& program, const QStringList& args, int timeoutMs, QString* error) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  const QString command = QStringLiteral("systemctl ") + args.join(u' ');
  if (!process.waitForStarted(timeoutMs)) {
    *error = command + QStringLiteral(" could not run: ") + process.errorString();
    return false;
  }
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(1000);
    *error = command + QStringLiteral(" did not finish in time");
    return false;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    *error = command + QStringLiteral(" failed with exit code %1: %2")
                           .arg(process.exitCode())
                           .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
    return false;
  }
  return true;
}

}  // namespace

std::optional<uid_t> parseUid(const QByteArray& text) {
  bool ok = false;
  const qulonglong uid = text.trimmed().toULongLong(&ok);
  if (!ok || uid >= qulonglong(uid_t(-1))) return std::nullopt;
  return uid_t(uid);
}

std::set<uid_t> readAllowedUsers(const QString& path) {
  std::set<uid_t> users;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return users;
  // A few lines per desktop user; the bound keeps a broken file from costing memory.
  for (const QByteArray& line : file.read(64 * 1024).split('\n'))
    if (const std::optional<uid_t> uid = parseUid(line)) users.insert(*uid);
  return users;
}

QString helperUnitText(const QString& executablePath) {
  // The sandbox: the daemon reads its configuration, writes only its socket (in the runtime folder that
  // systemd makes for it), talks over local, IPv4 and IPv6 sockets and needs no capability. Rated 1.7
  // ("OK") by `systemd-analyze security --offline=yes`, against 9.6 without these settings. The memory
  // ceiling is a backstop behind the daemon's own bounds (each user's connections and speed tests): should
  // they ever fail, the daemon is ended and restarted rather than the system made to swap.
  return QStringLiteral(
             "[Unit]\n"
             "Description=Zarvo desktop helper daemon\n"
             "After=network.target\n"
             "\n"
             "[Service]\n"
             "Type=simple\n"
             "ExecStart=%1\n"
             "Restart=on-failure\n"
             "MemoryMax=512M\n"
             "RuntimeDirectory=%2\n"
             "RuntimeDirectoryMode=0755\n"
             "NoNewPrivileges=yes\n"
             "CapabilityBoundingSet=\n"
             "AmbientCapabilities=\n"
             "ProtectSystem=strict\n"
             "ProtectHome=yes\n"
             "PrivateTmp=yes\n"
             "PrivateDevices=yes\n"
             "DevicePolicy=closed\n"
             "PrivateMounts=yes\n"
             "PrivateIPC=yes\n"
             "ProtectKernelTunables=yes\n"
             "ProtectKernelModules=yes\n"
             "ProtectKernelLogs=yes\n"
             "ProtectControlGroups=yes\n"
             "ProtectClock=yes\n"
             "ProtectHostname=yes\n"
             "ProtectProc=invisible\n"
             "ProcSubset=pid\n"
             "KeyringMode=private\n"
             "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
             "RestrictNamespaces=yes\n"
             "RestrictRealtime=yes\n"
             "RestrictSUIDSGID=yes\n"
             "LockPersonality=yes\n"
             "MemoryDenyWriteExecute=yes\n"
             "SystemCallArchitectures=native\n"
             "SystemCallFilter=@system-service\n"
             "SystemCallFilter=~@privileged\n"
             "SystemCallErrorNumber=EPERM\n"
             "UMask=0077\n"
             "\n"
             "[Install]\n"
             "WantedBy=multi-user.target\n")
      .arg(executablePath, names::serviceName());
}

HelperInstallResult installHelper(const QString& sourceBinary, uid_t allowedUid, int commandTimeoutMs) {
  HelperInstallResult result;
  QFile source(sourceBinary);
  if (!source.open(QIODevice::ReadOnly)) {
    result.error = QStringLiteral("cannot read the daemon %1: %2").arg(sourceBinary, source.errorString());
    return result;
  }
  // Checked before anything is written: a private root never reaches the system's service manager, and
  // root takes no paths from folders that others control.
  const std::optional<QString> systemctl = names::systemctlProgram();
  if (!systemctl) {
    result.error =
        QStringLiteral("the system's systemctl is not run while a daemon path override is in force");
    return result;
  }
  names::HeldRoot root;
  result.error = names::holdOverridesForThisProcess(&root);
  if (!result.error.isEmpty()) return result;
  const QByteArray binary = source.readAll();
  if (binary.isEmpty()) {
    result.error = QStringLiteral("cannot read the daemon %1: %2").arg(sourceBinary, source.errorString());
    return result;
  }
  const auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
  const auto readable =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
  const QString installed = names::installedBinaryPath();
  if (!writeFileAtomically(root, installed, binary, executable, &result.error)) return result;
  // A set: installing for one desktop user never locks out another.
  std::set<uid_t> users = readAllowedUsers(root.local(names::allowedUserPath()));
  users.insert(allowedUid);
  QByteArray userLines;
  for (const uid_t uid : users) userLines += QByteArray::number(qulonglong(uid)) + '\n';
  if (!writeFileAtomically(root, names::allowedUserPath(), userLines, readable, &result.error)) return result;
  if (!writeFileAtomically(root, names::unitPath(), helperUnitText(installed).toUtf8(), readable,
                           &result.error))
    return result;
  const QString unit = names::unitName();
  if (!runSystemctl(*systemctl, {QStringLiteral("daemon-reload")}, commandTimeoutMs, &result.error) ||
      !runSystemctl(*systemctl, {QStringLiteral("enable"), unit}, commandTimeoutMs, &result.error) ||
      // restart, not start: a daemon replaced by a newer one must come back as the new one, and a new
      // allowed user must be read.
      !runSystemctl(*systemctl, {QStringLiteral("restart"), unit}, commandTimeoutMs, &result.error))
    return result;
  result.ok = true;
  return result;
}

}  // namespace ipc
