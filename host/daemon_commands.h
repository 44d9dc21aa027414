#pragma once
// The thirteen commands of the helper daemon, as the host's channel handler and the launch-time daemon
// check use them. XPCClient is the real implementation; tests substitute a fake.
//
// Threading: every method may be called from any thread except the GUI thread and the client's own
// connection thread. Methods returning std::optional block the calling thread until the daemon's reply
// arrives, the wait's bound passes, or the connection closes; the last two yield no value. The others
// send and return at once.
//
// Integer arguments are sent as signed 32-bit integers; a value outside that range is refused: nothing
// is sent, and a method with a reply yields no value.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace host {

class DaemonCommands {
 public:
  virtual ~DaemonCommands() = default;

  // The installed daemon's version text; an absent reply text counts as the empty text.
  virtual std::optional<QString> getVersion() = 0;
  virtual void checkDNS() = 0;
  // Integer replies are read with the decimal rule (see decimal_rule.h); a reply that fails it gives
  // no value.
  virtual std::optional<qint64> buildProxy(const QString& proxy, const QString& name, const QString& pwd,
                                           const QString& logLevel, const QString& gameDomainPath,
                                           const QString& gameIpPath, const QString& videoDomainPath,
                                           const QString& videoIpPath, const QString& uniqueId,
                                           const QString& device, qint64 gfwIn, qint64 smartMode) = 0;
  virtual std::optional<qint64> start() = 0;
  virtual void stop() = 0;
  virtual void reconn() = 0;
  virtual std::optional<qint64> queryProcessCode() = 0;
  virtual void setSmartMode(qint64 mode) = 0;
  // The reply text unchanged (the empty text is a value).
  virtual std::optional<QString> doPing(const QString& model, qint64 isProxy) = 0;
  virtual std::optional<qint64> setIPRule(const QString& ip, qint64 smart, qint64 flag) = 0;
  virtual std::optional<qint64> setDomainRule(const QString& domain, qint64 smart, qint64 flag) = 0;
  virtual std::optional<qint64> upBandwidth() = 0;
  virtual std::optional<qint64> downBandwidth() = 0;
};

}  // namespace host
