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

#include "ipc/daemon_names.h"

namespace ipc {
namespace {

// Writes `data` to `path` through a temporary file in the same folder that is renamed over the target
// only when complete; a running executable can be replaced this way, and a failure leaves the old file.
bool writeFileAtomically(const QString& path, const QByteArray& data, QFileDevice::Permissions mode,
                         QString* error) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    *error = QStringLiteral("cannot create the folder of %1").arg(path);
    return false;
  }
  QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
  if (!file.open() || file.write(data) != data.size() || !file.flush() || !file.setPermissions(mode)) {
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  fsync(file.handle());
  if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
    *error = QStringLiteral("cannot replace %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  // Renamed away: nothing left for the temporary file to remove.
  file.setAutoRemove(false);
  return true;
}

bool runSystemctl(const QStringList& args, int timeoutMs, QString* error) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(names::systemctlProgram(), args);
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

QString helperUnitText(const QString& executablePath) {
  return QStringLiteral(
             "[Unit]\n"
             "Description=Zarvo desktop helper daemon\n"
             "After=network.target\n"
             "\n"
             "[Service]\n"
             "Type=simple\n"
             "ExecStart=%1\n"
             "Restart=on-failure\n"
             "\n"
             "[Install]\n"
             "WantedBy=multi-user.target\n")
      .arg(executablePath);
}

HelperInstallResult installHelper(const QString& sourceBinary, uid_t allowedUid, int commandTimeoutMs) {
  HelperInstallResult result;
  QFile source(sourceBinary);
  if (!source.open(QIODevice::ReadOnly)) {
    result.error = QStringLiteral("cannot read the daemon %1: %2").arg(sourceBinary, source.errorString());
    return result;
  }
  const QByteArray binary = source.readAll();
  const auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
  const auto readable =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
  const QString installed = names::installedBinaryPath();
  if (!writeFileAtomically(installed, binary, executable, &result.error)) return result;
  if (!writeFileAtomically(names::allowedUserPath(), QByteArray::number(qulonglong(allowedUid)) + '\n',
                           readable, &result.error))
    return result;
  if (!writeFileAtomically(names::unitPath(), helperUnitText(installed).toUtf8(), readable, &result.error))
    return result;
  const QString unit = names::unitName();
  if (!runSystemctl({QStringLiteral("daemon-reload")}, commandTimeoutMs, &result.error) ||
      !runSystemctl({QStringLiteral("enable"), unit}, commandTimeoutMs, &result.error) ||
      // restart, not start: a daemon replaced by a newer one must come back as the new one.
      !runSystemctl({QStringLiteral("restart"), unit}, commandTimeoutMs, &result.error))
    return result;
  result.ok = true;
  return result;
}

}  // namespace ipc
