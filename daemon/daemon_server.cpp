#include "daemon/daemon_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "daemon/ping_runner.h"
#include "daemon/proxy_session.h"
#include "ipc/daemon_protocol.h"

namespace helperd {

// One accepted client: its socket and the frames read from it so far.
class ClientLink : public QObject {
 public:
  ClientLink(QLocalSocket* socket, QObject* parent) : QObject(parent), socket(socket) {
    socket->setParent(this);
  }

  // Queues one frame; a client that stops reading while the daemon keeps writing is dropped.
  void send(const QByteArray& payload) {
    if (socket->state() != QLocalSocket::ConnectedState) return;
    if (socket->bytesToWrite() > kMaxPendingOutput) {
      socket->abort();
      return;
    }
    socket->write(ipc::encodeFrame(payload));
  }

  static constexpr qint64 kMaxPendingOutput = 8 * qint64(ipc::kMaxFramePayload);

  QLocalSocket* socket;
  ipc::FrameReader reader;
};

namespace {

std::optional<uid_t> peerUid(const QLocalSocket* socket) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
    return std::nullopt;
  return cred.uid;
}

}  // namespace

std::optional<uid_t> readAllowedUid(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.read(64).trimmed();
  bool ok = false;
  const qulonglong uid = text.toULongLong(&ok);
  if (!ok || uid >= qulonglong(uid_t(-1))) return std::nullopt;
  return uid_t(uid);
}

DaemonServer::DaemonServer(DaemonOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
  _session = new ProxySession(_options.connectTimeoutMs, this);
  connect(_session, &ProxySession::processCodeChanged, this,
          [this](int code) { broadcastLog(QStringLiteral("process code: %1").arg(code)); });
}

DaemonServer::~DaemonServer() {
  close();
}

bool DaemonServer::listen(QString* error) {
  const QString path = _options.socketPath;
  {
    // A live daemon on the path must not lose its socket to a second one.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500)) {
      if (error) *error = QStringLiteral("another daemon is already serving %1").arg(path);
      return false;
    }
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  QLocalServer::removeServer(path);

  _server = new QLocalServer(this);
  // Created owner-only, so no other user can connect in the moment before the mode is settled.
  const mode_t previous = umask(077);
  const bool listening = _server->listen(path);
  umask(previous);
  if (!listening) {
    if (error) *error = _server->errorString();
    delete _server;
    _server = nullptr;
    return false;
  }
  const QByteArray nativePath = QFile::encodeName(path);
  if (::chmod(nativePath.constData(), 0600) != 0) {
    if (error) *error = QStringLiteral("chmod %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    close();
    return false;
  }
  // The allowed user owns the socket file, so the file mode lets exactly root and that user connect.
  if (_options.allowedUid && geteuid() == 0 &&
      ::chown(nativePath.constData(), *_options.allowedUid, 0) != 0) {
    if (error) *error = QStringLiteral("chown %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    close();
    return false;
  }
  connect(_server, &QLocalServer::newConnection, this, &DaemonServer::onNewConnection);
  return true;
}

void DaemonServer::close() {
  for (ClientLink* link : std::as_const(_links)) {
    link->socket->disconnect(this);
    link->socket->abort();
    link->deleteLater();
  }
  _links.clear();
  if (_server) {
    _server->close();
    delete _server;
    _server = nullptr;
  }
}

bool DaemonServer::peerAllowed(uid_t uid) const {
  return uid == 0 || uid == geteuid() || (_options.allowedUid && uid == *_options.allowedUid);
}

void DaemonServer::onNewConnection() {
  while (QLocalSocket* socket = _server->nextPendingConnection()) {
    const std::optional<uid_t> uid = peerUid(socket);
    if (!uid || !peerAllowed(*uid)) {
      qWarning("refused a client with uid %lld", uid ? qlonglong(*uid) : -1LL);
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* link = new ClientLink(socket, this);
    _links.append(link);
    connect(socket, &QLocalSocket::readyRead, this, [this, link] {
      link->reader.append(link->socket->readAll());
      QByteArray payload;
      for (;;) {
        const ipc::FrameReader::Status status = link->reader.next(&payload);
        if (status == ipc::FrameReader::Status::NeedMore) return;
        if (status == ipc::FrameReader::Status::Error) {
          qWarning("dropped a client: bad frame header");
          link->socket->abort();
          return;
        }
        handleCall(link, payload);
        if (link->socket->state() != QLocalSocket::ConnectedState) return;
      }
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, link] {
      _links.removeOne(link);
      link->deleteLater();
    });
    if (socket->bytesAvailable() > 0) emit socket->readyRead();
  }
}

void DaemonServer::handleCall(ClientLink* link, const QByteArray& payload) {
  const std::optional<ipc::Call> call = ipc::decodeCall(payload, _options.testHooks);
  if (!call) {
    qWarning("dropped a client: malformed call");
    link->socket->abort();
    return;
  }
  const qint64 id = call->id.value_or(0);
  auto reply = [link, id](const QString& text) { link->send(ipc::encodeReply(id, text)); };

  switch (call->op) {
    case ipc::Operation::GetVersion:
      reply(QString::fromLatin1(kHelperVersion));
      break;
    case ipc::Operation::CheckDNS:
      break;
    case ipc::Operation::BuildProxy: {
      const QString& proxy = call->texts.at(0);
      reply(_session->buildProxy(proxy, call->ints.at(1)) ? QStringLiteral("0") : QStringLiteral("-1"));
      break;
    }
    case ipc::Operation::Start:
      reply(_session->processCode() == kUp ? QStringLiteral("0") : QStringLiteral("1"));
      break;
    case ipc::Operation::Stop:
      _session->stop();
      break;
    case ipc::Operation::Reconn:
      _session->reconn();
      break;
    case ipc::Operation::QueryProcessCode:
      reply(QString::number(_session->processCode()));
      break;
    case ipc::Operation::SetSmartMode:
      _session->setSmartMode(call->ints.at(0));
      break;
    case ipc::Operation::DoPing: {
      // The answer comes later; the link may be gone by then.
      QPointer<ClientLink> guard(link);
      runDoPing(
          call->texts.at(0),
          [guard, id](const QString& text) {
            if (guard) guard->send(ipc::encodeReply(id, text));
          },
          this, _options.probeTimeoutMs);
      break;
    }
    case ipc::Operation::SetIPRule:
    case ipc::Operation::SetDomainRule:
      // Rules only matter to traffic routing, which this daemon does not do; accepted.
      reply(QStringLiteral("0"));
      break;
    case ipc::Operation::UpBandwidth:
    case ipc::Operation::DownBandwidth:
      // Nothing is routed, so nothing flows.
      reply(QStringLiteral("0"));
      break;
    case ipc::Operation::TestSetProcessCode:
      _session->forceProcessCode(call->ints.at(0));
      reply(QStringLiteral("0"));
      break;
  }
}

void DaemonServer::broadcastLog(const QString& line) {
  const QByteArray payload = ipc::encodeLog(line);
  for (ClientLink* link : std::as_const(_links)) link->send(payload);
}

}  // namespace helperd
