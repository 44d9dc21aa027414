#include "daemon/proxy_session.h"

#include <QTcpSocket>

namespace helperd {

std::optional<NodeAddress> parseHostPort(const QString& text) {
  const qsizetype colon = text.lastIndexOf(u':');
  if (colon <= 0) return std::nullopt;
  QString host = text.left(colon);
  const QStringView portText = QStringView(text).mid(colon + 1);
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  if (portText.isEmpty() || portText.size() > 5) return std::nullopt;
  uint port = 0;
  for (const QChar c : portText) {
    if (c < u'0' || c > u'9') return std::nullopt;
    port = port * 10 + uint(c.unicode() - u'0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  QHostAddress ip;
  if (host.trimmed() != host || !ip.setAddress(host)) return std::nullopt;
  return NodeAddress{ip, quint16(port)};
}

std::optional<NodeAddress> parseNodeAddress(const QString& text) {
  static const QString kScheme = QStringLiteral("openc://");
  if (!text.startsWith(kScheme)) return std::nullopt;
  return parseHostPort(text.mid(kScheme.size()));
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
