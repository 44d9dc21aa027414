#include "host/helper_installer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include "host/xpc_client.h"
#include "ipc/daemon_names.h"
#include "ipc/helper_install.h"

namespace host {

namespace {

// pkexec's own exit codes: the user dismissed the prompt or was not authorised (126), or
// authentication could not take place (127).
bool isAuthorizationFailure(int pkexecExitCode) {
  return pkexecExitCode == 126 || pkexecExitCode == 127;
}

}  // namespace

HelperInstaller::HelperInstaller(DaemonCommands& daemon, Options options)
    : _daemon(daemon), _options(std::move(options)) {
  if (!_options.standardOutput) _options.standardOutput = writeStandardOutput;
  if (!_options.systemLog) _options.systemLog = writeSystemLog;
  if (_options.helperBinary.isEmpty())
    _options.helperBinary = QCoreApplication::applicationDirPath() + u'/' + ipc::names::helperBinaryName();
  if (!_options.runningAsRoot) _options.runningAsRoot = geteuid() == 0;
  if (!_options.allowedUid) _options.allowedUid = getuid();
}

void HelperInstaller::installHelperDaemon() {
  const QString path = ipc::names::installedBinaryPath();
  _options.standardOutput(quotedForm(QStringLiteral("path: ") + path));
  if (QFileInfo::exists(path)) {
    const QString version = _daemon.getVersion().value_or(QString::fromLatin1(kDefaultVersion));
    _options.standardOutput(quotedForm(QStringLiteral("HelperVersion: ") + version));
    // Plain text order, as the daemon's versions have always been compared: "1.10" sorts before "1.4".
    if (QString::compare(version, QLatin1String(kRequiredVersion), Qt::CaseSensitive) >= 0) return;
  }
  const std::optional<bool> installed = blessHelper(ipc::names::serviceName());
  if (!installed) return;
  _options.standardOutput(quotedForm(QStringLiteral("installHelperDaemon result: ") +
                                     (*installed ? QStringLiteral("true") : QStringLiteral("false"))));
}

std::optional<bool> HelperInstaller::blessHelper(const QString& label) {
  // The label is the service name; every path derives from it in daemon_names.h.
  Q_UNUSED(label);
  const QString failedPrefix = QStringLiteral("[SMJBS]: Helper bless failed with error ");
  if (*_options.runningAsRoot) {
    const ipc::HelperInstallResult result = ipc::installHelper(_options.helperBinary, *_options.allowedUid);
    if (!result.ok) _options.systemLog(failedPrefix + result.error);
    return result.ok;
  }

  // Checked here, so a missing build is not mistaken for a refused authorisation by pkexec.
  if (!QFileInfo(_options.helperBinary).isExecutable()) {
    _options.systemLog(failedPrefix + QStringLiteral("cannot run the daemon ") + _options.helperBinary);
    return false;
  }
  // pkexec runs the daemon with an empty environment, so the overrides travel as arguments; and under a
  // private root the system's pkexec and systemctl never run (they would install for real).
  const std::optional<QString> pkexec = ipc::names::pkexecProgram();
  const std::optional<QString> systemctl = ipc::names::systemctlProgram();
  if (!pkexec || !systemctl) {
    _options.systemLog(failedPrefix +
                       QStringLiteral("the system's %1 is not run while a daemon path override is "
                                      "in force")
                           .arg(pkexec ? QStringLiteral("systemctl") : QStringLiteral("pkexec")));
    return false;
  }
  QStringList arguments{_options.helperBinary, QStringLiteral("--install")};
  if (ipc::names::overridesInForce()) {
    if (!ipc::names::root().isEmpty()) arguments << QStringLiteral("--root") << ipc::names::root();
    arguments << QStringLiteral("--systemctl") << *systemctl;
  }
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(*pkexec, arguments);
  if (!process.waitForStarted(10000)) {
    _options.systemLog(QStringLiteral("[SMJBS]: Authorization failed with status code -1"));
    return std::nullopt;
  }
  if (!process.waitForFinished(_options.authorizationTimeoutMs)) {
    process.kill();
    process.waitForFinished(1000);
    _options.systemLog(QStringLiteral("[SMJBS]: Authorization failed with status code -1"));
    return std::nullopt;
  }
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  if (code == 0) return true;
  if (isAuthorizationFailure(code)) {
    _options.systemLog(QStringLiteral("[SMJBS]: Authorization failed with status code %1").arg(code));
    return std::nullopt;
  }
  _options.systemLog(failedPrefix + QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
  return false;
}

void installHelperDaemon() {
  HelperInstaller installer(XPCClient::shared(), {});
  installer.installHelperDaemon();
}

}  // namespace host
