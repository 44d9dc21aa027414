#include "core/utils/app_exit.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "core/utils/logger_util.h"
#include "core/utils/platform.h"
#include "core/utils/sp_util.h"

namespace {

// The write end of the signal pipe; the handler may only do async-signal-safe work, so it writes the
// signal's number there and the UI thread's event loop picks it up.
int signalWriteFd = -1;
bool ending = false;

void onSignal(int signal) {
  const int savedErrno = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalWriteFd, &byte, 1);
  errno = savedErrno;
}

void installSignals() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    std::perror("zarvo_desktop: signal pipe");
    return;
  }
  signalWriteFd = fds[0];
  auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [readFd = fds[1]] {
    char bytes[16];
    while (::read(readFd, bytes, sizeof bytes) > 0) {
    }
    AppExit::drainAndExit();
  });

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

void AppExit::install() {
  static bool installed = false;
  if (installed || !qApp) return;
  installed = true;
  installSignals();
  const auto drainNow = [] { drain(std::chrono::steady_clock::now() + drainTime); };
  // The session manager asks for the data before the session ends; the end itself then comes as a quit of
  // the event loop (status 0) or as SIGTERM.
  if (qGuiApp) QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, qGuiApp, drainNow);
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, drainNow);
}

void AppExit::drainAndExit() {
  if (ending) return;
  ending = true;
  // The window goes at once; the drain may take a moment.
  if (auto* wm = Platform::windowManager()) wm->hide();
  drain(std::chrono::steady_clock::now() + drainTime);
  std::fflush(nullptr);
  ::_exit(0);
}

bool AppExit::drain(std::chrono::steady_clock::time_point deadline) {
  bool written = true;
  if (SpUtil::instance().isOpen()) written = SpUtil::instance().drain(deadline);
  // Entries logged while the settings drained are in the file too.
  written = LoggerUtil::instance().flush(deadline) && written;
  std::fflush(nullptr);
  return written;
}
