// Runs the fake service on loopback for trying the real program by hand and for start-up measurements.
// Stores the fake's address as the base information in the settings of the current HOME, so that the
// program's first request of a run already goes to the fake, then serves until SIGTERM or SIGINT.
//
//   zarvo_fake_service_runner [--stall-guest-login MS] [--token TOKEN] [--port-file PATH]
//
// With --token the program starts as a signed-in user (the fake's user refresh answers a member).
#include <sys/socket.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTest>
#include <csignal>
#include <cstdio>

#include "core/utils/sp_util.h"
#include "fakes/fake_service.h"

namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The program's settings: organisation "zarvo", application "zarvo_desktop".
  QCoreApplication::setOrganizationName(QStringLiteral("zarvo"));
  QCoreApplication::setApplicationName(QStringLiteral("zarvo_desktop"));

  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("stall-guest-login"),
                    QStringLiteral("Answer the guest login only after MS."), QStringLiteral("ms")});
  parser.addOption(
      {QStringLiteral("token"), QStringLiteral("Store this login token."), QStringLiteral("token")});
  parser.addOption({QStringLiteral("port-file"), QStringLiteral("Write the base address to this file."),
                    QStringLiteral("path")});
  parser.process(app);

  FakeService fake;
  if (!fake.start()) {
    std::fprintf(stderr, "cannot bind a loopback port\n");
    return 1;
  }
  if (parser.isSet(QStringLiteral("stall-guest-login")))
    fake.setReply(QStringLiteral("/api/app/auth/login_guest"),
                  FakeReply::stall(
                      std::chrono::milliseconds(parser.value(QStringLiteral("stall-guest-login")).toInt())));

  auto& sp = SpUtil::instance();
  sp.init();
  if (!QTest::qWaitFor([&] { return sp.isOpen(); }, 10000)) {
    std::fprintf(stderr, "settings did not open\n");
    return 1;
  }
  BaseInfoEntity info;
  info.apiUrls = QList<QString>{fake.baseUrl(), fake.baseUrl()};
  sp.setBaseInfo(info);
  if (parser.isSet(QStringLiteral("token"))) {
    bool stored = false;
    sp.putString(QStringLiteral("token"), parser.value(QStringLiteral("token")), [&] { stored = true; });
    if (!QTest::qWaitFor([&] { return stored; }, 10000)) std::fprintf(stderr, "the token was not stored\n");
  }
  sp.flushPreferences();

  if (parser.isSet(QStringLiteral("port-file"))) {
    QFile out(parser.value(QStringLiteral("port-file")));
    if (out.open(QIODevice::WriteOnly)) out.write(fake.baseUrl().toUtf8() + '\n');
  }
  std::printf("%s\n", qPrintable(fake.baseUrl()));
  std::fflush(stdout);

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
  }
  return app.exec();
}
