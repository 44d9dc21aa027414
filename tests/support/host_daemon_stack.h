#pragma once
// The host half of the method channel "mac_native_plugin" as the program wires it (the channel handler on
// a host thread of its own, the real daemon client), and the real helper daemon binary under a private
// root. Header-only; link zarvo_host_lib.

#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>

#include "engine/binary_messenger.h"
#include "host/host_thread.h"
#include "host/native_method_handler.h"
#include "host/xpc_client.h"
#include "ipc/daemon_names.h"

namespace test_support {

// The channel handler served on its own host thread, passing daemon commands to a daemon client on
// `socketPath`. The client's log lines are not written anywhere; each line it would send to the system log
// (one per lost or failed connection) is counted instead.
class HostChannelStack {
 public:
  HostChannelStack(engine::BinaryMessenger* messenger, const QString& socketPath,
                   std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(3000))
      : client(host::XPCClient::Options{socketPath, replyTimeout,
                                        [this](const QString&) { ++connectionLosses; },
                                        [](const QString&) {}}) {
    host::NativeMethodHandler::install(messenger,
                                       std::make_shared<host::NativeMethodHandler>(
                                           [this]() -> host::DaemonCommands& { return client; }, [] {}),
                                       hostThread.context());
  }

  // Declared in this order so the host thread (and with it the handler) stops before the client goes.
  std::atomic<int> connectionLosses{0};
  host::XPCClient client;
  host::HostThread hostThread;
};

// zarvo_helperd started with ZARVO_DAEMON_ROOT set to a temporary folder; terminated when destroyed.
class HelperdProcess {
 public:
  explicit HelperdProcess(QString binary) : _binary(std::move(binary)) {
    ipc::names::setRootOverride(_root.path());
    _socketPath = ipc::names::socketPath();
    ipc::names::setRootOverride(std::nullopt);
  }
  ~HelperdProcess() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(5000)) _process.kill();
    _process.waitForFinished(5000);
  }
  HelperdProcess(const HelperdProcess&) = delete;
  HelperdProcess& operator=(const HelperdProcess&) = delete;

  // Where the daemon's socket lies under the root.
  QString socketPath() const { return _socketPath; }
  qint64 processId() const { return _process.processId(); }

  // Starts the daemon and waits until its socket accepts a connection. False with `error` otherwise.
  bool start(QString* error, int timeoutMs = 5000) {
    if (!_root.isValid()) {
      *error = QStringLiteral("no temporary folder");
      return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZARVO_DAEMON_ROOT"), _root.path());
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(_binary, {});
    if (!_process.waitForStarted(timeoutMs)) {
      *error = QStringLiteral("%1: %2").arg(_binary, _process.errorString());
      return false;
    }
    const bool listening = QTest::qWaitFor(
        [&] {
          if (_process.state() == QProcess::NotRunning) return true;
          QLocalSocket probe;
          probe.connectToServer(socketPath());
          return probe.waitForConnected(100);
        },
        timeoutMs);
    if (!listening || _process.state() == QProcess::NotRunning) {
      *error = QStringLiteral("%1 does not listen on %2").arg(_binary, socketPath());
      return false;
    }
    return true;
  }

 private:
  const QString _binary;
  QTemporaryDir _root;
  QString _socketPath;
  QProcess _process;
};

}  // namespace test_support
