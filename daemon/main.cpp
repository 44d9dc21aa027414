// zarvo_helperd: the helper daemon. Serves the daemon protocol in the foreground (systemd runs it so);
// with --install it installs itself as the system service instead (run as root, usually via pkexec).
//
//   zarvo_helperd [--test-hooks] [--connect-timeout-ms N] [--probe-timeout-ms N] [--idle-timeout-ms N]
//                 [--frame-timeout-ms N]
//   zarvo_helperd --install [--allow-user UID] [--root DIR] [--systemctl PROGRAM]
//   zarvo_helperd --version

#include <QCommandLineParser>
#include <QCoreApplication>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <cstdio>
#include <optional>

#include "daemon/daemon_server.h"
#include "ipc/daemon_names.h"
#include "ipc/helper_install.h"
#include "ipc/termination_signals.h"

namespace {

int positiveOption(const QCommandLineParser& parser, const QString& name, int fallback) {
  if (!parser.isSet(name)) return fallback;
  bool ok = false;
  const int value = parser.value(name).toInt(&ok);
  return ok && value > 0 ? value : fallback;
}

// Raises the soft limit of open descriptors to the hard one; the limit now in force.
quint64 raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? quint64(1) << 20 : quint64(limit.rlim_cur);
}

// --install: installs this very executable as the system service.
int install(const QCommandLineParser& parser) {
  std::optional<uid_t> user;
  if (qEnvironmentVariableIsSet("PKEXEC_UID")) {
    // Under pkexec the user is pkexec's own record of its caller, never a user named by the caller.
    user = ipc::parseUid(qgetenv("PKEXEC_UID"));
    if (!user || parser.isSet(QStringLiteral("allow-user"))) {
      std::fprintf(stderr, "under pkexec the allowed user is pkexec's caller; --allow-user is refused\n");
      return 2;
    }
  } else {
    user = ipc::parseUid(parser.value(QStringLiteral("allow-user")).toUtf8());
    if (!user) {
      std::fprintf(stderr, "--install needs --allow-user with a numeric uid when not run by pkexec\n");
      return 2;
    }
  }
  if (parser.isSet(QStringLiteral("root"))) ipc::names::setRootOverride(parser.value(QStringLiteral("root")));
  if (parser.isSet(QStringLiteral("systemctl")))
    ipc::names::setSystemctlOverride(parser.value(QStringLiteral("systemctl")));
  // The running executable itself: the file at its path may have changed since pkexec started it.
  const ipc::HelperInstallResult result = ipc::installHelper(QStringLiteral("/proc/self/exe"), *user);
  if (!result.ok) {
    std::fprintf(stderr, "%s\n", qPrintable(result.error));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Large buffers (frames, speed-test lists, answers) are mapped for themselves and given back whole when
  // freed; with the allocator's default they come from the heap once one has been freed, and the heap
  // keeps its peak after a flood.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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
  parser.addOption(
      {QStringLiteral("allow-user"),
       QStringLiteral("With --install, run as root without pkexec: the user allowed to connect."),
       QStringLiteral("uid")});
  parser.addOption({QStringLiteral("root"),
                    QStringLiteral("With --install: the private root to install under (ZARVO_DAEMON_ROOT)."),
                    QStringLiteral("dir")});
  parser.addOption({QStringLiteral("systemctl"),
                    QStringLiteral("With --install: the service-manager program (ZARVO_SYSTEMCTL)."),
                    QStringLiteral("program")});
  parser.addOption(
      {QStringLiteral("test-hooks"), QStringLiteral("Accept the test operation that forces process codes.")});
  parser.addOption({QStringLiteral("connect-timeout-ms"), QStringLiteral("Bound of one connection attempt."),
                    QStringLiteral("ms")});
  parser.addOption({QStringLiteral("probe-timeout-ms"), QStringLiteral("Time-out of one UDP probe."),
                    QStringLiteral("ms")});
  parser.addOption({QStringLiteral("idle-timeout-ms"),
                    QStringLiteral("Time after which a connection that sends no call is closed."),
                    QStringLiteral("ms")});
  parser.addOption({QStringLiteral("frame-timeout-ms"),
                    QStringLiteral("Time within which a frame, once begun, must arrive whole."),
                    QStringLiteral("ms")});
  parser.process(app);

  if (parser.isSet(QStringLiteral("install"))) return install(parser);

  // A root daemon takes its socket and its allowed users only from folders that root alone controls, and
  // through the root it checked for as long as it runs.
  ipc::names::HeldRoot root;
  const QString untrusted = ipc::names::holdOverridesForThisProcess(&root);
  if (!untrusted.isEmpty()) {
    std::fprintf(stderr, "zarvo_helperd: refusing to start: %s\n", qPrintable(untrusted));
    return 1;
  }
  helperd::DaemonOptions options;
  options.socketPath = root.local(ipc::names::socketPath());
  options.allowedUids = ipc::readAllowedUsers(root.local(ipc::names::allowedUserPath()));
  helperd::fitToDescriptorLimit(options, raiseDescriptorLimit());
  options.testHooks = parser.isSet(QStringLiteral("test-hooks")) ||
                      qEnvironmentVariable("ZARVO_HELPERD_TEST_HOOKS") == QLatin1String("1");
  options.connectTimeoutMs =
      positiveOption(parser, QStringLiteral("connect-timeout-ms"), options.connectTimeoutMs);
  options.probeTimeoutMs = positiveOption(parser, QStringLiteral("probe-timeout-ms"), options.probeTimeoutMs);
  options.idleTimeoutMs = positiveOption(parser, QStringLiteral("idle-timeout-ms"), options.idleTimeoutMs);
  options.frameTimeoutMs = positiveOption(parser, QStringLiteral("frame-timeout-ms"), options.frameTimeoutMs);

  // SIGTERM, SIGINT and SIGHUP end the event loop normally, so the socket file is removed on the way out.
  // SIGHUP too: a hang-up must not leave the socket file behind as its default would. Routed before the
  // socket is made, so a signal that comes as soon as clients can connect ends the daemon cleanly too (the
  // event loop takes it once it runs).
  ipc::routeTerminationSignals(&app, [] { QCoreApplication::quit(); }, "zarvo_helperd",
                               {SIGTERM, SIGINT, SIGHUP});
  helperd::DaemonServer server(options);
  QString error;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "zarvo_helperd: %s\n", qPrintable(error));
    return 1;
  }
  // A daemon nobody can reach must not look alive: end with a failure, so the service manager restarts it.
  QObject::connect(&server, &helperd::DaemonServer::listenerLost, &app, [](const QString& reason) {
    std::fprintf(stderr, "zarvo_helperd: %s\n", qPrintable(reason));
    QCoreApplication::exit(1);
  });
  std::fprintf(stderr, "zarvo_helperd %s listening on %s\n", helperd::kHelperVersion,
               qPrintable(ipc::names::socketPath()));
  const int status = app.exec();
  // Removes the socket file too.
  server.close();
  return status;
}
