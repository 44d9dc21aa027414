// zarvo_helperd: the helper daemon. Serves the daemon protocol in the foreground (systemd runs it so);
// with --install it installs itself as the system service instead (run as root, usually via pkexec).
//
//   zarvo_helperd [--test-hooks] [--connect-timeout-ms N] [--probe-timeout-ms N]
//   zarvo_helperd --install --allow-user UID
//   zarvo_helperd --version

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "daemon/daemon_server.h"
#include "ipc/daemon_names.h"
#include "ipc/helper_install.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop normally, so the socket file is removed on the way out.
void quitOnTerminate(QCoreApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

int positiveOption(const QCommandLineParser& parser, const QString& name, int fallback) {
  if (!parser.isSet(name)) return fallback;
  bool ok = false;
  const int value = parser.value(name).toInt(&ok);
  return ok && value > 0 ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  // Folders the daemon creates must stay traversable for the allowed user.
  umask(022);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(ipc::names::helperBinaryName());
  QCoreApplication::setApplicationVersion(QString::fromLatin1(helperd::kHelperVersion));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Zarvo desktop helper daemon"));
  parser.addVersionOption();
  parser.addHelpOption();
  parser.addOption(
      {QStringLiteral("install"), QStringLiteral("Install this program as the system service.")});
  parser.addOption({QStringLiteral("allow-user"),
                    QStringLiteral("With --install: the user allowed to connect."), QStringLiteral("uid")});
  parser.addOption(
      {QStringLiteral("test-hooks"), QStringLiteral("Accept the test operation that forces process codes.")});
  parser.addOption({QStringLiteral("connect-timeout-ms"), QStringLiteral("Bound of one connection attempt."),
                    QStringLiteral("ms")});
  parser.addOption({QStringLiteral("probe-timeout-ms"), QStringLiteral("Time-out of one UDP probe."),
                    QStringLiteral("ms")});
  parser.process(app);

  if (parser.isSet(QStringLiteral("install"))) {
    bool ok = false;
    const qulonglong uid = parser.value(QStringLiteral("allow-user")).toULongLong(&ok);
    if (!ok || uid >= qulonglong(uid_t(-1))) {
      std::fprintf(stderr, "--install needs --allow-user with a numeric uid\n");
      return 2;
    }
    // Installs this very executable, so the caller cannot have root copy an arbitrary file.
    const ipc::HelperInstallResult result =
        ipc::installHelper(QCoreApplication::applicationFilePath(), uid_t(uid));
    if (!result.ok) {
      std::fprintf(stderr, "%s\n", qPrintable(result.error));
      return 1;
    }
    return 0;
  }

  helperd::DaemonOptions options;
  options.socketPath = ipc::names::socketPath();
  options.allowedUid = helperd::readAllowedUid(ipc::names::allowedUserPath());
  options.testHooks = parser.isSet(QStringLiteral("test-hooks")) ||
                      qEnvironmentVariable("ZARVO_HELPERD_TEST_HOOKS") == QLatin1String("1");
  options.connectTimeoutMs =
      positiveOption(parser, QStringLiteral("connect-timeout-ms"), options.connectTimeoutMs);
  options.probeTimeoutMs = positiveOption(parser, QStringLiteral("probe-timeout-ms"), options.probeTimeoutMs);

  helperd::DaemonServer server(options);
  QString error;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "zarvo_helperd: %s\n", qPrintable(error));
    return 1;
  }
  quitOnTerminate(app);
  std::fprintf(stderr, "zarvo_helperd %s listening on %s\n", helperd::kHelperVersion,
               qPrintable(options.socketPath));
  const int status = app.exec();
  server.close();
  QFile::remove(options.socketPath);
  return status;
}
