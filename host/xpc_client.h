#pragma once
// The host's client of the helper daemon. One connection over the daemon's Unix domain socket, served by
// a thread of the client's own; callers on any other thread send commands through it and, for commands
// with a reply, wait for that reply on their own thread, at most for the reply time-out, and less when
// the connection closes first.
//
// The connection is made by the first command and remade by the first command after it was lost. Each
// loss writes one line to the system log: "interrupted" when an established connection closes,
// "invalidated" when no connection can be made or the daemon breaks the protocol. Log lines sent by
// the daemon go to standard output.

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <optional>

#include "host/daemon_commands.h"
#include "host/system_log.h"
#include "ipc/daemon_protocol.h"

namespace host {

class XPCConnection;

class XPCClient final : public DaemonCommands {
 public:
  static constexpr std::chrono::milliseconds kDefaultReplyTimeout{5000};

  struct Options {
    // Empty: the daemon's socket from daemon_names.h.
    QString socketPath;
    std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout;
    // Empty: writeSystemLog / writeStandardOutput. Called on the client's thread.
    LineSink systemLog;
    LineSink standardOutput;
  };

  // The one client of the process, created on first use (thread-safe) and never destroyed.
  static XPCClient& shared();

  XPCClient();
  explicit XPCClient(Options options);
  ~XPCClient() override;
  XPCClient(const XPCClient&) = delete;
  XPCClient& operator=(const XPCClient&) = delete;

  std::optional<QString> getVersion() override;
  void checkDNS() override;
  std::optional<qint64> buildProxy(const QString& proxy, const QString& name, const QString& pwd,
                                   const QString& logLevel, const QString& gameDomainPath,
                                   const QString& gameIpPath, const QString& videoDomainPath,
                                   const QString& videoIpPath, const QString& uniqueId, const QString& device,
                                   qint64 gfwIn, qint64 smartMode) override;
  std::optional<qint64> start() override;
  void stop() override;
  void reconn() override;
  std::optional<qint64> queryProcessCode() override;
  void setSmartMode(qint64 mode) override;
  std::optional<QString> doPing(const QString& model, qint64 isProxy) override;
  std::optional<qint64> setIPRule(const QString& ip, qint64 smart, qint64 flag) override;
  std::optional<qint64> setDomainRule(const QString& domain, qint64 smart, qint64 flag) override;
  std::optional<qint64> upBandwidth() override;
  std::optional<qint64> downBandwidth() override;

 private:
  // Builds the call with its integers narrowed to 32 bits; no value when one does not fit.
  static std::optional<ipc::Call> makeCall(ipc::Operation op, QStringList texts, QList<qint64> ints);
  void send(std::optional<ipc::Call> call);
  std::optional<QString> request(std::optional<ipc::Call> call);
  std::optional<qint64> requestInteger(std::optional<ipc::Call> call);

  std::chrono::milliseconds _replyTimeout;
  QThread _thread;
  XPCConnection* _connection = nullptr;
  std::atomic<qint64> _nextId{1};
};

}  // namespace host
