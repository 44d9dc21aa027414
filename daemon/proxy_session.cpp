#include "daemon/proxy_session.h"

#include <QTcpSocket>

namespace helperd {

std::optional<NodeAddress> parseNodeAddress(const QString& text) {
  static const QString kScheme = QStringLiteral("openc://");
  if (!text.startsWith(kScheme)) return std::nullopt;
  const QString rest = text.mid(kScheme.size());
  const qsizetype colon = rest.lastIndexOf(u':');
  if (colon <= 0) return std::nullopt;
  QString host = rest.left(colon);
  const QString portText = rest.mid(colon + 1);
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  bool ok = false;
  const uint port = portText.toUInt(&ok);
  if (!ok || port == 0 || port > 65535 || portText.startsWith(u'+')) return std::nullopt;
  QHostAddress ip;
  // Numeric addresses only: nodes are given by IP, and the daemon resolves no names.
  if (!ip.setAddress(host)) return std::nullopt;
  return NodeAddress{ip, quint16(port)};
}

ProxySession::ProxySession(int connectTimeoutMs, QObject* parent)
    : QObject(parent), _connectTimeoutMs(connectTimeoutMs) {
  _timeout.setSingleShot(true);
  connect(&_timeout, &QTimer::timeout, this, [this] {
    endAttempt();
    setCode(kIdle);
  });
}

ProxySession::~ProxySession() {
  endAttempt();
}

bool ProxySession::buildProxy(const QString& proxy, int smartMode) {
  const std::optional<NodeAddress> node = parseNodeAddress(proxy);
  endAttempt();
  if (!node) {
    setCode(kIdle);
    return false;
  }
  _node = node;
  _smartMode = smartMode;
  attempt();
  return true;
}

void ProxySession::stop() {
  endAttempt();
  setCode(kIdle);
}

void ProxySession::reconn() {
  if (!_node) return;
  endAttempt();
  attempt();
}

void ProxySession::forceProcessCode(int code) {
  endAttempt();
  setCode(code);
}

void ProxySession::attempt() {
  setCode(kConnecting);
  _socket = new QTcpSocket(this);
  QTcpSocket* socket = _socket;
  connect(socket, &QTcpSocket::connected, this, [this, socket] {
    if (socket != _socket) return;
    endAttempt();
    setCode(kUp);
  });
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
    if (socket != _socket) return;
    endAttempt();
    setCode(kIdle);
  });
  _timeout.start(_connectTimeoutMs);
  socket->connectToHost(_node->ip, _node->port);
}

void ProxySession::endAttempt() {
  _timeout.stop();
  if (!_socket) return;
  QTcpSocket* socket = _socket;
  _socket = nullptr;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void ProxySession::setCode(int code) {
  if (code == _code) return;
  _code = code;
  emit processCodeChanged(code);
}

}  // namespace helperd
