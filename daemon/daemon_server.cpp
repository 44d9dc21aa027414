#include "daemon/daemon_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "daemon/ping_runner.h"
#include "daemon/probe_pool.h"
#include "daemon/proxy_session.h"
#include "daemon/unix_listener.h"
#include "ipc/daemon_protocol.h"

namespace helperd {

// One accepted client: its socket and the frames read from it so far.
class ClientLink : public QObject {
 public:
  ClientLink(QLocalSocket* socket, QObject* parent) : QObject(parent), socket(socket) {
    socket->setParent(this);
  }

  // Queues one frame; a client that stops reading while the daemon keeps writing is dropped. A payload
  // above the frame limit is never sent (replies are made to fit by encodeReplyWithinLimit).
  void send(const QByteArray& payload) {
    if (socket->state() != QLocalSocket::ConnectedState) return;
    if (payload.size() > qsizetype(ipc::kMaxFramePayload)) {
      qWarning("dropped a message of %lld bytes: above the frame limit", qlonglong(payload.size()));
      return;
    }
    if (socket->bytesToWrite() > kMaxPendingOutput) {
      socket->abort();
      return;
    }
    socket->write(ipc::encodeFrame(payload));
  }

  void sendReply(qint64 id, const QString& text) { send(ipc::encodeReplyWithinLimit(id, text)); }

  static constexpr qint64 kMaxPendingOutput = 8 * qint64(ipc::kMaxFramePayload);

  QLocalSocket* socket;
  ipc::FrameReader reader;
};

namespace {

std::optional<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  return cred.uid;
}

}  // namespace

void fitToDescriptorLimit(DaemonOptions& options, quint64 descriptorLimit) {
  const qint64 limit = qint64(std::min<quint64>(descriptorLimit, quint64(1) << 30));
  const qint64 spare = std::max<qint64>(limit - kReservedDescriptors, 2);
  options.maxClients = int(std::clamp<qint64>(spare / 4, 1, kMaxClients));
  options.maxProbes = int(std::clamp<qint64>(spare - options.maxClients, 1, kMaxProbesInFlight));
}

DaemonServer::DaemonServer(DaemonOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
  _probes = new ProbePool(_options.maxProbes, _options.probeTimeoutMs, this);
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
  QString problem;
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) problem = QStringLiteral("cannot create %1").arg(folder);
  _listener = new UnixListener(this);
  if (problem.isEmpty() && _listener->listen(path, &problem) &&
      allowUsersOnSocket(path, _options.allowedUids, &problem)) {
    connect(_listener, &UnixListener::accepted, this, &DaemonServer::onAccepted);
    connect(_listener, &UnixListener::lost, this, &DaemonServer::listenerLost);
    return true;
  }
  if (error) *error = problem;
  close();
  return false;
}

void DaemonServer::close() {
  // A copy: aborting a socket removes its link from the list.
  const QList<ClientLink*> links = std::exchange(_links, {});
  for (ClientLink* link : links) {
    link->socket->disconnect(this);
    link->socket->abort();
    link->deleteLater();
    _probes->cancel(link);
  }
  delete _listener;
  _listener = nullptr;
}

bool DaemonServer::peerAllowed(uid_t uid) const {
  return uid == 0 || uid == geteuid() || _options.allowedUids.count(uid) > 0;
}

void DaemonServer::onAccepted(int fd) {
  const std::optional<uid_t> uid = peerUid(fd);
  if (!uid || !peerAllowed(*uid)) {
    qWarning("refused a client with uid %lld", uid ? qlonglong(*uid) : -1LL);
    ::close(fd);
    return;
  }
  if (_links.size() >= _options.maxClients) {
    qWarning("refused a client: %d connections are served already", int(_links.size()));
    ::close(fd);
    return;
  }
  auto* socket = new QLocalSocket;
  if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
    ::close(fd);
    delete socket;
    return;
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
    // Its speed tests stop now: nobody is left to answer, and their sockets count against the bounds.
    _probes->cancel(link);
    link->deleteLater();
  });
  if (socket->bytesAvailable() > 0) emit socket->readyRead();
}

void DaemonServer::handleCall(ClientLink* link, const QByteArray& payload) {
  const std::optional<ipc::Call> call = ipc::decodeCall(payload, _options.testHooks);
  if (!call) {
    qWarning("dropped a client: malformed call");
    link->socket->abort();
    return;
  }
  const qint64 id = call->id.value_or(0);
  auto reply = [link, id](const QString& text) { link->sendReply(id, text); };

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
      // The answer comes later; runDoPing calls back only while its owner, the link, is still there.
      runDoPing(
          call->texts.at(0), [link, id](const QString& text) { link->sendReply(id, text); }, link, *_probes);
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
  // A copy: a send may drop a client that stopped reading, which removes it from the list.
  const QList<ClientLink*> links = _links;
  for (ClientLink* link : links) link->send(payload);
}

}  // namespace helperd
