#include "ipc/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace ipc {
namespace {

int signalWriteFd = -1;

void onSignal(int signal) {
  const int savedErrno = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalWriteFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

void routeTerminationSignals(QObject* context, std::function<void()> reaction, const char* who,
                             std::initializer_list<int> signalNumbers) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    std::fprintf(stderr, "%s: signal pipe: %s\n", who, std::strerror(errno));
    return;
  }
  signalWriteFd = fds[0];
  auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [readFd = fds[1], reaction = std::move(reaction)] {
                     char bytes[16];
                     while (::read(readFd, bytes, sizeof bytes) > 0) {
                     }
                     reaction();
                   });

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : signalNumbers) ::sigaction(signal, &action, nullptr);
}

}  // namespace ipc
