#include "daemon/proxy_session.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <cstring>

namespace helperd {

namespace {

// A dotted quad as written canonically: four decimal numbers up to 255, each without a leading zero.
// Nothing else names an IPv4 host here (no "127.1", "2130706433", "0x7f.0.0.1" nor "0177.0.0.1", which
// the system's own readers take as other addresses).
std::optional<quint32> readDottedQuad(QStringView text) {
  quint32 address = 0;
  int parts = 0;
  qsizetype at = 0;
  while (parts < 4) {
    const qsizetype from = at;
    uint part = 0;
    while (at < text.size() && at - from < 3 && text[at] >= u'0' && text[at] <= u'9')
      part = part * 10 + uint(text[at++].unicode() - u'0');
    const qsizetype digits = at - from;
    if (digits == 0 || part > 255 || (digits > 1 && text[from] == u'0')) return std::nullopt;
    address = (address << 8) | part;
    if (++parts < 4) {
      if (at >= text.size() || text[at] != u'.') return std::nullopt;
      ++at;
    }
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

// An IPv6 address in its standard text (hex groups, "::" once); no zone, and no IPv4 host written as an
// IPv6 one (a mapped address is the dotted quad's to name).
std::optional<Q_IPV6ADDR> readIpv6(QStringView text) {
  if (text.isEmpty() || text.size() > 45) return std::nullopt;
  for (const QChar c : text)
    if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.'))
      return std::nullopt;
  Q_IPV6ADDR address{};
  if (::inet_pton(AF_INET6, text.toLatin1().constData(), address.c) != 1) return std::nullopt;
  static const quint8 kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(address.c, kMappedPrefix, sizeof(kMappedPrefix)) == 0) return std::nullopt;
  return address;
}

// Whether a datagram or connection to `ip` reaches one host: not the unspecified address (which the
// system takes as this host), not the limited broadcast, not a multicast group.
bool isUnicastHost(const QHostAddress& ip) {
  if (ip.isNull() || ip == QHostAddress(QHostAddress::AnyIPv4) || ip == QHostAddress(QHostAddress::AnyIPv6))
    return false;
  if (ip == QHostAddress(QHostAddress::Broadcast)) return false;
  return !ip.isMulticast();
}

}  // namespace

std::optional<NodeAddress> parseHostPort(const QString& text) {
  const qsizetype colon = text.lastIndexOf(u':');
  if (colon <= 0) return std::nullopt;
  const QStringView host = QStringView(text).left(colon);
  const QStringView portText = QStringView(text).mid(colon + 1);
  if (portText.isEmpty() || portText.size() > 5 || portText.front() == u'0') return std::nullopt;
  uint port = 0;
  for (const QChar c : portText) {
    if (c < u'0' || c > u'9') return std::nullopt;
    port = port * 10 + uint(c.unicode() - u'0');
  }
  if (port > 65535) return std::nullopt;
  // IPv6 in brackets, IPv4 without.
  QHostAddress ip;
  if (host.size() > 2 && host.front() == u'[' && host.back() == u']') {
    const std::optional<Q_IPV6ADDR> v6 = readIpv6(host.mid(1, host.size() - 2));
    if (!v6) return std::nullopt;
    ip.setAddress(*v6);
  } else {
    const std::optional<quint32> v4 = readDottedQuad(host);
    if (!v4) return std::nullopt;
    ip.setAddress(*v4);
  }
  if (!isUnicastHost(ip)) return std::nullopt;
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
  return buildProxy(parseNodeAddress(proxy), smartMode);
}

bool ProxySession::buildProxy(const std::optional<NodeAddress>& node, int smartMode) {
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
