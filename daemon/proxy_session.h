#pragma once
// The daemon's connection state machine. It does not route traffic: "connecting" means trying a TCP
// connection to the node address, and the connection counts as up once that address has answered.

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <optional>

class QTcpSocket;

namespace helperd {

// Process codes as callers read them.
enum ProcessCode : int {
  kIdle = 0,
  kConnecting = 1,
  kUp = 2,
};

struct NodeAddress {
  QHostAddress ip;
  quint16 port = 0;
};

// Reads "IP:PORT": IPv4 as a canonical dotted quad, IPv6 in brackets, the port 1 to 65535 in plain
// digits without a leading zero; no value for anything else. Numeric addresses only: nodes are given by
// IP, and the daemon resolves no names. Only an address of one host counts: the unspecified address, the
// limited broadcast and multicast groups are no node and are refused like a malformed address.
std::optional<NodeAddress> parseHostPort(const QString& text);
// Reads "openc://IP:PORT"; no value for anything else.
std::optional<NodeAddress> parseNodeAddress(const QString& text);

class ProxySession : public QObject {
  Q_OBJECT

 public:
  explicit ProxySession(int connectTimeoutMs, QObject* parent = nullptr);
  ~ProxySession() override;

  // Starts connecting to the node; false (and nothing started) when the address is unreadable.
  bool buildProxy(const QString& proxy, int smartMode);
  // The same with the address read already (parseNodeAddress); no value: an unreadable one.
  bool buildProxy(const std::optional<NodeAddress>& node, int smartMode);
  // Ends the connection or the attempt.
  void stop();
  // Tries the last node again; nothing when no node was given yet.
  void reconn();
  void setSmartMode(int mode) { _smartMode = mode; }
  int smartMode() const { return _smartMode; }
  int processCode() const { return _code; }
  // The node of the last build, or none yet.
  const std::optional<NodeAddress>& node() const { return _node; }
  // Test hook: puts the session into the given state at once, ending any attempt.
  void forceProcessCode(int code);

 signals:
  void processCodeChanged(int code);

 private:
  void attempt();
  void endAttempt();
  void setCode(int code);

  int _connectTimeoutMs;
  int _code = kIdle;
  int _smartMode = 0;
  std::optional<NodeAddress> _node;
  QTcpSocket* _socket = nullptr;
  QTimer _timeout;
};

}  // namespace helperd
