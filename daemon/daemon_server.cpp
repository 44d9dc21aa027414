#include "daemon/daemon_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <utility>

#include "daemon/line_pace.h"
#include "daemon/ping_runner.h"
#include "daemon/probe_pool.h"
#include "daemon/proxy_session.h"
#include "daemon/unix_listener.h"
#include "ipc/daemon_protocol.h"

namespace helperd {

// One accepted client: its socket, its user and the frame being read from it.
class ClientLink : public QObject {
 public:
  ClientLink(QLocalSocket* socket, uid_t uid, QObject* parent) : QObject(parent), socket(socket), uid(uid) {
    socket->setParent(this);
    // Bytes beyond this stay in the system's socket buffer until the frames before them are served.
    socket->setReadBufferSize(kReadChunk);
    deadline.setSingleShot(true);
  }

  // Queues one frame of the connection's own (a reply, an answer). What a connection leaves unsent is
  // bounded: it is not read, nor sent speed-test answers, while kOutputHoldBytes wait, so it holds at most
  // that and one reply, and log lines (sendLog) add no more than kLogRunBytes and one line. A payload above
  // the frame limit is never sent (replies are made to fit by encodeReplyWithinLimit).
  void send(const QByteArray& payload) {
    if (socket->state() != QLocalSocket::ConnectedState) return;
    if (payload.size() > qsizetype(ipc::kMaxFramePayload)) {
      qWarning("dropped a message of %lld bytes: above the frame limit", qlonglong(payload.size()));
      return;
    }
    if (socket->bytesToWrite() + payload.size() > kMaxPendingOutput) {
      socket->abort();
      return;
    }
    // A log line that waits goes first: lines and replies keep their order.
    if (!pendingLog.isEmpty()) write(std::exchange(pendingLog, QByteArray()));
    write(payload);
  }

  // A log line: the state it tells is what counts, not every change. It goes out while the connection's
  // output keeps up; behind that, only the latest line waits, each newer one taking the place of the one
  // before, so a client that reads slowly or not at all gets the latest state and is never dropped for it.
  void sendLog(const QByteArray& payload) {
    if (socket->state() != QLocalSocket::ConnectedState) return;
    pendingLog = payload;
    sendPendingLog();
  }
  void sendPendingLog() {
    if (!pendingLog.isEmpty() && socket->bytesToWrite() < kLogRunBytes)
      write(std::exchange(pendingLog, QByteArray()));
  }

  void sendReply(qint64 id, const QString& text) { send(ipc::encodeReplyWithinLimit(id, text)); }
  void sendError(qint64 id, const char* error) {
    send(ipc::encodeErrorReply(id, QString::fromLatin1(error)));
  }

  // A speed test's answer: it counts against its user's bound, in place of the `held` bytes of the test,
  // until the client has taken it.
  void answer(qint64 id, const QString& text, qint64 held) {
    --testsRunning;
    QByteArray payload = ipc::encodeReplyWithinLimit(id, text);
    pingBytes += payload.size() - held;
    answers.push_back(std::move(payload));
    sendAnswers();
  }
  // Sends waiting answers while the output is below the hold, and lets go of those the client took.
  void sendAnswers() {
    const qint64 written = queued - socket->bytesToWrite();
    while (!answersOut.empty() && answersOut.front().first <= written) {
      pingBytes -= answersOut.front().second;
      answersOut.pop_front();
    }
    while (!answers.empty() && socket->state() == QLocalSocket::ConnectedState &&
           socket->bytesToWrite() < kOutputHoldBytes) {
      const QByteArray payload = std::move(answers.front());
      answers.pop_front();
      send(payload);
      answersOut.emplace_back(queued, payload.size());
    }
  }
  bool outputHeld() const { return socket->bytesToWrite() >= kOutputHoldBytes; }

  // Unsent output below which log lines still go out one by one.
  static constexpr qint64 kLogRunBytes = 4 * 1024;
  // The hold, one reply and the log lines: more is never queued (a guard; the hold keeps below it).
  static constexpr qint64 kMaxPendingOutput =
      kOutputHoldBytes + qint64(ipc::kMaxFramePayload) + 4 + kLogRunBytes + 1024;
  static constexpr qint64 kReadChunk = 64 * 1024;

  QLocalSocket* socket;
  const uid_t uid;
  ipc::FrameReader reader;
  // Runs out when the client stays idle, or leaves a frame unfinished, for too long.
  QTimer deadline;
  // The deadline is the unfinished frame's, not the idle one.
  bool frameBegun = false;
  bool turnQueued = false;
  // Not read until its client takes its output.
  bool held = false;
  // Its next frame waits for room among its user's frames.
  bool waiting = false;
  // Bytes of the frame being taken in, counted in its user's frameBytes.
  qint64 frameBytes = 0;
  // Bytes handed to the socket so far.
  qint64 queued = 0;
  // What this client's speed tests hold: lists in progress, then answers until taken.
  qint64 pingBytes = 0;
  std::deque<QByteArray> answers;
  // Answers handed to the socket: where each ends in the output, and its size.
  std::deque<std::pair<qint64, qint64>> answersOut;
  // Its speed tests still probing: while one is, the connection is not idle.
  int testsRunning = 0;
  // The latest log line, waiting for the client to take what it was sent before.
  QByteArray pendingLog;
  // Its calls waiting in its user's queue for their turn (LinePace): the connection is not read further
  // meanwhile, so its calls keep their order.
  int queuedCalls = 0;
  // Its client has closed it: only what it sent before is still taken in.
  bool closed = false;

 private:
  void write(const QByteArray& payload) {
    const QByteArray frame = ipc::encodeFrame(payload);
    queued += frame.size();
    socket->write(frame);
  }
};

namespace {

constexpr char kRefused[] = "refused a connection";
constexpr char kDropped[] = "dropped a connection";

qint64 monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The operations that start, repeat or end a connection attempt to a node: each opens a TCP connection
// or changes the process code that goes to every client, so a user's are paced.
bool isLineOperation(ipc::Operation op) {
  return op == ipc::Operation::BuildProxy || op == ipc::Operation::Reconn || op == ipc::Operation::Stop;
}

// The operations whose effect outlives their reply: the line operations, the routing mode, the test hook.
bool changesState(ipc::Operation op) {
  return isLineOperation(op) || op == ipc::Operation::SetSmartMode ||
         op == ipc::Operation::TestSetProcessCode;
}

std::optional<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  return cred.uid;
}

}  // namespace

// What befell users' connections (refused, dropped), logged at a bounded rate: the first of each kind for
// a user at once, then, while it goes on, one line per interval with the count. A user that connects, or
// sends a broken frame, in a loop cannot flood the log.
class ConnectionLog : public QObject {
 public:
  explicit ConnectionLog(QObject* parent) : QObject(parent) {
    connect(&_timer, &QTimer::timeout, this, &ConnectionLog::flush);
  }
  ~ConnectionLog() override { flush(); }

  // `what` and `reason` are literals ("refused a connection", "its user holds its share ..."); `uid` -1:
  // the peer's credentials could not be read.
  void note(qint64 uid, const char* what, const char* reason) {
    // Beyond this many, users share one line: any uid may connect where the file system keeps no access
    // lists, and the lines per interval stay bounded all the same.
    constexpr size_t kKeysNamed = 128;
    if (!_entries.count({uid, reason}) && _entries.size() >= kKeysNamed) uid = kOthers;
    const auto [it, first] = _entries.try_emplace({uid, reason});
    it->second.what = what;
    if (first) {
      qWarning("%s of %s: %s", what, qPrintable(whose(uid)), reason);
      if (!_timer.isActive()) _timer.start(kConnectionLogIntervalMs);
    } else {
      ++it->second.count;
    }
  }

 private:
  static QString whose(qint64 uid) {
    return uid == kOthers ? QStringLiteral("other users") : QStringLiteral("uid %1").arg(uid);
  }

  // One line for each kind seen since the last; a kind not seen for a whole interval is forgotten, so
  // its next one is logged at once again.
  void flush() {
    for (auto it = _entries.begin(); it != _entries.end();) {
      if (it->second.count == 0) {
        it = _entries.erase(it);
        continue;
      }
      qWarning("%s: %lld more of %s in %d s: %s", it->second.what, it->second.count,
               qPrintable(whose(it->first.first)), kConnectionLogIntervalMs / 1000, it->first.second);
      it->second.count = 0;
      ++it;
    }
    if (_entries.empty()) _timer.stop();
  }

  // The key of the users beyond those named.
  static constexpr qint64 kOthers = -2;
  struct Entry {
    qint64 count = 0;
    const char* what = "";
  };
  std::map<std::pair<qint64, const char*>, Entry> _entries;
  QTimer _timer;
};

std::set<uid_t> servedUsers(const std::set<uid_t>& allowedUids) {
  std::set<uid_t> users = allowedUids;
  users.insert(0);
  users.insert(geteuid());
  return users;
}

int clientsPerUser(const DaemonOptions& options) {
  return std::max(1, options.maxClients / int(servedUsers(options.allowedUids).size()));
}

int clientCapacity(const DaemonOptions& options) {
  return clientsPerUser(options) * int(servedUsers(options.allowedUids).size());
}

void fitToDescriptorLimit(DaemonOptions& options, quint64 descriptorLimit) {
  const qint64 limit = qint64(std::min<quint64>(descriptorLimit, quint64(1) << 30));
  const qint64 spare = std::max<qint64>(limit - kReservedDescriptors, 2);
  options.maxClients = int(std::clamp<qint64>(spare / 4, 1, kMaxClients));
  // Connections first: every user keeps its one, however many users there are. Then the probes, enough to
  // keep each user its share when the limit allows.
  const qint64 probes = std::max<qint64>(
      kMaxProbesInFlight, qint64(kProbesKeptPerUser) * qint64(servedUsers(options.allowedUids).size()));
  options.maxProbes = int(std::clamp<qint64>(spare - clientCapacity(options), 1, probes));
}

qint64 pingBytesPerUser(const DaemonOptions& options) {
  return std::min(kMaxPingBytesPerUser,
                  kMaxPingBytesAllUsers / qint64(servedUsers(options.allowedUids).size()));
}

DaemonServer::DaemonServer(DaemonOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
  const std::set<uid_t> users = servedUsers(_options.allowedUids);
  _clientsPerUser = helperd::clientsPerUser(_options);
  _pingBytesPerUser = helperd::pingBytesPerUser(_options);
  _connectionLog = new ConnectionLog(this);
  _probes = new ProbePool(_options.maxProbes, _options.probeTimeoutMs, users, this);
  _session = new ProxySession(_options.connectTimeoutMs, this);
  _paceTimer = new QTimer(this);
  _paceTimer->setSingleShot(true);
  _paceTimer->setTimerType(Qt::PreciseTimer);
  connect(_paceTimer, &QTimer::timeout, this, &DaemonServer::runDueCalls);
  connect(_session, &ProxySession::processCodeChanged, this,
          [this](int code) { broadcastLog(QStringLiteral("process code: %1").arg(code)); });
}

DaemonServer::~DaemonServer() {
  close();
}

namespace {

// Whether a socket at `path` may be listening still: the reason not to take the path when it may. Only a
// connect refused (nobody listens on it) or a missing file leaves the path free; a connect that finds the
// backlog full, or fails otherwise, may mean a live daemon that is slow to accept, or stopped for a while.
std::optional<QString> servedBySomeone(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Too long a path is refused by the listener itself.
  if (size_t(native.size()) >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int reason = errno;
  ::close(fd);
  if (connected == 0) return QStringLiteral("another daemon is already serving %1").arg(path);
  if (reason == ECONNREFUSED || reason == ENOENT) return std::nullopt;
  if (reason == EAGAIN || reason == EINPROGRESS)
    return QStringLiteral("another daemon is serving %1 (its backlog is full)").arg(path);
  return QStringLiteral("cannot tell whether another daemon serves %1: %2")
      .arg(path, QString::fromLocal8Bit(std::strerror(reason)));
}

}  // namespace

bool DaemonServer::listen(QString* error) {
  const QString path = _options.socketPath;
  // A live daemon on the path must not lose its socket to a second one, even one that is slow to accept.
  if (const std::optional<QString> served = servedBySomeone(path)) {
    if (error) *error = *served;
    return false;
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
  // First, or letting one client go would start the next one's waiting probes.
  _probes->stopAll();
  // A copy: aborting a socket removes its link from the list.
  const QList<ClientLink*> links = std::exchange(_links, {});
  for (ClientLink* link : links) {
    link->socket->disconnect(this);
    link->deadline.stop();
    link->socket->abort();
    forget(link);
    link->deleteLater();
  }
  // The daemon ends: queued calls go with it.
  _users.clear();
  _paceTimer->stop();
  delete _listener;
  _listener = nullptr;
}

bool DaemonServer::peerAllowed(uid_t uid) const {
  return uid == 0 || uid == geteuid() || _options.allowedUids.count(uid) > 0;
}

int DaemonServer::linksOf(uid_t uid) const {
  return int(
      std::count_if(_links.cbegin(), _links.cend(), [uid](const ClientLink* l) { return l->uid == uid; }));
}

qint64 DaemonServer::pingBytesOf(uid_t uid) const {
  qint64 bytes = 0;
  for (const ClientLink* link : _links)
    if (link->uid == uid) bytes += link->pingBytes;
  return bytes;
}

void DaemonServer::onAccepted(int fd) {
  const std::optional<uid_t> uid = peerUid(fd);
  if (!uid || !peerAllowed(*uid)) {
    _connectionLog->note(uid ? qint64(*uid) : -1, kRefused, "not an allowed user");
    ::close(fd);
    return;
  }
  // Every user's share is its own, so the shares together bound the total: root and each allowed user
  // always find room. A connection its client has closed already counts no more, even when the event loop
  // has not told of it yet: a client that closes one connection and opens the next at once gets it.
  if (linksOf(*uid) >= _clientsPerUser) dropHungUp(*uid);
  if (linksOf(*uid) >= _clientsPerUser) {
    _connectionLog->note(qint64(*uid), kRefused, "its user holds its share of connections already");
    ::close(fd);
    return;
  }
  auto* socket = new QLocalSocket;
  if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
    ::close(fd);
    delete socket;
    return;
  }
  auto* link = new ClientLink(socket, *uid, this);
  _links.append(link);
  connect(socket, &QLocalSocket::readyRead, this, [this, link] { scheduleTurn(link); });
  connect(socket, &QLocalSocket::bytesWritten, this, [this, link] { onOutputTaken(link); });
  connect(socket, &QLocalSocket::disconnected, this, [this, link] { onClosed(link); });
  connect(&link->deadline, &QTimer::timeout, this, [this, link] { onDeadline(link); });
  link->deadline.start(_options.idleTimeoutMs);
  if (socket->bytesAvailable() > 0) scheduleTurn(link);
}

void DaemonServer::dropHungUp(uid_t uid) {
  // A copy: aborting a socket removes its link from the list.
  const QList<ClientLink*> links = _links;
  for (ClientLink* link : links) {
    if (link->uid != uid) continue;
    // POLLHUP: the peer has closed both ways (a client that only shut down its sending side still reads).
    pollfd p{int(link->socket->socketDescriptor()), 0, 0};
    // What its client sent before closing is taken in first: one with more than its user's queue has
    // room for stays until that is in.
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && takeInRest(link)) link->socket->abort();
  }
}

void DaemonServer::onClosed(ClientLink* link) {
  if (!_links.contains(link) || link->closed) return;
  link->closed = true;
  link->deadline.stop();
  // Its speed tests stop now: nobody is left to answer, and their sockets count against the bounds.
  _probes->cancel(link);
  link->answers.clear();
  link->answersOut.clear();
  link->pingBytes = 0;
  if (takeInRest(link)) release(link);
}

bool DaemonServer::takeInRest(ClientLink* link) {
  QLocalSocket* socket = link->socket;
  ipc::FrameReader& reader = link->reader;
  for (;;) {
    UserTurns& user = _users[link->uid];
    if (int(user.queued.size()) >= kMaxQueuedCallsPerUser) {
      // The rest is taken in as the user's queued calls run.
      if (!link->waiting) {
        link->waiting = true;
        user.waiting.push_back(link);
      }
      return false;
    }
    QByteArray payload;
    ipc::FrameReader::Status status = reader.next(&payload);
    // A frame is taken in here only once all of it is in the socket's buffer (which holds at most
    // kReadChunk): room for it is made only then, so a connection closed halfway through a large frame
    // holds no more than before.
    while (status == ipc::FrameReader::Status::NeedMore && socket->bytesAvailable() > 0 &&
           (!reader.announced() || socket->bytesAvailable() >= reader.missing())) {
      reader.readFrom(*socket, reader.missing());
      status = reader.next(&payload);
    }
    if (status == ipc::FrameReader::Status::Error) return true;
    if (status == ipc::FrameReader::Status::NeedMore) {
      // A client that has hung up while its last bytes are on their way to the socket's buffer: they are
      // taken in when the event loop tells of them.
      int arriving = 0;
      return socket->state() != QLocalSocket::ConnectedState ||
             (socket->bytesAvailable() == 0 &&
              (::ioctl(int(socket->socketDescriptor()), FIONREAD, &arriving) != 0 || arriving == 0));
    }
    // The frame is in: it no longer counts among its user's frames being taken in.
    releaseFrame(link);
    const std::optional<ipc::Call> call =
        ipc::decodeCall(std::exchange(payload, QByteArray()), _options.testHooks);
    if (!call) return true;
    if (changesState(call->op)) queueCall(link, *call);
  }
}

void DaemonServer::release(ClientLink* link) {
  _links.removeOne(link);
  forget(link);
  link->deleteLater();
}

void DaemonServer::forget(ClientLink* link) {
  const auto it = _users.find(link->uid);
  if (it == _users.end()) return;
  UserTurns& user = it->second;
  // Its queued calls still run in their turn; their replies go nowhere.
  for (QueuedCall& queued : user.queued)
    if (queued.link == link) queued.link = nullptr;
  link->queuedCalls = 0;
  if (link->turnQueued)
    user.ready.erase(std::remove(user.ready.begin(), user.ready.end(), link), user.ready.end());
  link->turnQueued = false;
  user.waiting.erase(std::remove(user.waiting.begin(), user.waiting.end(), link), user.waiting.end());
  link->waiting = false;
  releaseFrame(link);
}

void DaemonServer::scheduleTurn(ClientLink* link) {
  if (link->turnQueued || link->waiting) return;
  link->turnQueued = true;
  _users[link->uid].ready.push_back(link);
  postRound();
}

void DaemonServer::serveRound() {
  _roundPosted = false;
  // Taken first: a turn may queue its connection again, for the next round.
  std::vector<ClientLink*> turns;
  for (auto& [uid, user] : _users) {
    if (user.ready.empty()) continue;
    turns.push_back(user.ready.front());
    user.ready.pop_front();
  }
  for (ClientLink* link : turns) {
    link->turnQueued = false;
    // A link dropped during this round is still there (deleted later), but no longer served.
    if (_links.contains(link)) serveTurn(link);
  }
  // Users with more connections waiting have their next turns in the next round.
  const bool more = std::any_of(_users.cbegin(), _users.cend(),
                                [](const auto& user) { return !user.second.ready.empty(); });
  if (more) postRound();
}

void DaemonServer::postRound() {
  if (_roundPosted) return;
  _roundPosted = true;
  QMetaObject::invokeMethod(
      this, [this] { serveRound(); }, Qt::QueuedConnection);
}

void DaemonServer::releaseFrame(ClientLink* link) {
  if (link->frameBytes == 0) return;
  _users[link->uid].frameBytes -= std::exchange(link->frameBytes, 0);
  wakeWaiting(link->uid);
}

void DaemonServer::wakeWaiting(uid_t uid) {
  for (ClientLink* other : std::exchange(_users[uid].waiting, {})) {
    other->waiting = false;
    scheduleTurn(other);
  }
}

void DaemonServer::onOutputTaken(ClientLink* link) {
  link->sendPendingLog();
  link->sendAnswers();
  if (link->held && !link->outputHeld()) {
    link->held = false;
    scheduleTurn(link);
  }
}

void DaemonServer::serveTurn(ClientLink* link) {
  QLocalSocket* socket = link->socket;
  if (link->closed) {
    if (takeInRest(link)) release(link);
    return;
  }
  if (socket->state() != QLocalSocket::ConnectedState) return;
  // Its calls waiting for their turn go first; then it is read again.
  if (link->queuedCalls > 0) return;
  ipc::FrameReader& reader = link->reader;
  // A new frame is taken in only while the client takes what it is sent, and while its user's frames
  // leave room for it; meanwhile its bytes wait in the socket, and the client waits on its connection.
  // The frame clock does not run while the daemon is the one waiting; the idle clock goes on (onDeadline
  // tells whose waiting it is).
  const auto pause = [&](bool ClientLink::*flag) {
    link->*flag = true;
    if (std::exchange(link->frameBegun, false)) link->deadline.start(_options.idleTimeoutMs);
  };
  if (link->frameBytes == 0 && link->outputHeld()) {
    pause(&ClientLink::held);
    return;
  }
  QByteArray payload;
  ipc::FrameReader::Status status = reader.next(&payload);
  while (status == ipc::FrameReader::Status::NeedMore && socket->bytesAvailable() > 0) {
    if (link->frameBytes == 0 && reader.announced()) {
      const qint64 size = 4 + qint64(*reader.announced());
      UserTurns& user = _users[link->uid];
      if (user.frameBytes + size > kFrameBytesPerUser || int(user.queued.size()) >= kMaxQueuedCallsPerUser) {
        user.waiting.push_back(link);
        pause(&ClientLink::waiting);
        return;
      }
      user.frameBytes += size;
      link->frameBytes = size;
    }
    // Never beyond this frame: the next one's bytes stay in the socket.
    reader.readFrom(*socket, reader.missing());
    status = reader.next(&payload);
  }
  if (status == ipc::FrameReader::Status::Error) {
    _connectionLog->note(qint64(link->uid), kDropped, "bad frame header");
    socket->abort();
    return;
  }
  if (status == ipc::FrameReader::Status::Frame) {
    std::optional<ipc::Call> call = ipc::decodeCall(std::exchange(payload, QByteArray()), _options.testHooks);
    if (!call) {
      _connectionLog->note(qint64(link->uid), kDropped, "malformed call");
      socket->abort();
      return;
    }
    releaseFrame(link);
    if (isLineOperation(call->op)) {
      queueCall(link, *call);
      if (link->queuedCalls > 0) {
        // Its turn is to come: nothing more is read from it meanwhile.
        link->frameBegun = false;
        link->deadline.start(_options.idleTimeoutMs);
        return;
      }
    } else {
      handleCall(link, std::move(*call));
    }
    if (socket->state() != QLocalSocket::ConnectedState) return;
  }
  const bool more = reader.buffered() > 0 || socket->bytesAvailable() > 0;
  if (status == ipc::FrameReader::Status::Frame) {
    // A call came: the clock starts anew, for the next frame when that has begun already.
    link->frameBegun = more;
    link->deadline.start(more ? _options.frameTimeoutMs : _options.idleTimeoutMs);
    if (more) scheduleTurn(link);
  } else if (more && !link->frameBegun) {
    // A frame has begun: the rest must come within the frame's time, however slowly it trickles in.
    link->frameBegun = true;
    link->deadline.start(_options.frameTimeoutMs);
  }
}

DaemonServer::QueuedCall DaemonServer::queuedCallOf(const ipc::Call& call, ClientLink* link) {
  QueuedCall queued;
  queued.op = call.op;
  queued.id = call.id.value_or(0);
  queued.link = link;
  switch (call.op) {
    case ipc::Operation::BuildProxy:
      queued.node = parseNodeAddress(call.texts.at(0));
      queued.value = call.ints.at(1);
      break;
    case ipc::Operation::SetSmartMode:
    case ipc::Operation::TestSetProcessCode:
      queued.value = call.ints.at(0);
      break;
    default:
      break;
  }
  return queued;
}

void DaemonServer::runStateCall(const QueuedCall& call) {
  ClientLink* link = call.link;
  auto reply = [&call, link](const char* text) {
    if (link) link->sendReply(call.id, QString::fromLatin1(text));
  };
  switch (call.op) {
    case ipc::Operation::BuildProxy:
      reply(_session->buildProxy(call.node, call.value) ? "0" : "-1");
      break;
    case ipc::Operation::Stop:
      _session->stop();
      break;
    case ipc::Operation::Reconn:
      _session->reconn();
      break;
    case ipc::Operation::SetSmartMode:
      _session->setSmartMode(call.value);
      break;
    case ipc::Operation::TestSetProcessCode:
      _session->forceProcessCode(call.value);
      reply("0");
      break;
    default:
      break;
  }
}

void DaemonServer::queueCall(ClientLink* link, const ipc::Call& call) {
  UserTurns& user = _users[link->uid];
  QueuedCall queued = queuedCallOf(call, link);
  if (isLineOperation(call.op)) {
    queued.atMs = user.pace.book(monotonicMs());
  } else if (link->queuedCalls == 0) {
    // Nothing of its connection waits before it.
    runStateCall(queued);
    return;
  }
  ++link->queuedCalls;
  user.queued.push_back(std::move(queued));
  runDueCalls();
}

void DaemonServer::runDueCalls() {
  // A call run here may close a connection, whose rest is then queued: this loop runs it.
  if (_runningDue) return;
  _runningDue = true;
  const qint64 now = monotonicMs();
  for (auto& [uid, user] : _users) {
    bool ran = false;
    while (!user.queued.empty() && user.queued.front().atMs <= now) {
      const QueuedCall call = std::move(user.queued.front());
      user.queued.pop_front();
      ran = true;
      ClientLink* link = call.link;
      if (link) --link->queuedCalls;
      runStateCall(call);
      // A call was served: the idle clock starts anew, and what the client sent meanwhile is read.
      if (link && link->queuedCalls == 0 && _links.contains(link) && !link->closed &&
          link->socket->state() == QLocalSocket::ConnectedState) {
        link->deadline.start(_options.idleTimeoutMs);
        scheduleTurn(link);
      }
    }
    // Room in the queue: the user's connections that waited for it go on.
    if (ran) wakeWaiting(uid);
  }
  _runningDue = false;
  qint64 next = -1;
  for (const auto& [uid, user] : _users)
    if (!user.queued.empty())
      next = next < 0 ? user.queued.front().atMs : std::min(next, user.queued.front().atMs);
  if (next < 0)
    _paceTimer->stop();
  else
    _paceTimer->start(int(std::max<qint64>(next - monotonicMs(), 0)));
}

void DaemonServer::onDeadline(ClientLink* link) {
  if (link->closed) return;
  if (link->frameBegun) {
    _connectionLog->note(qint64(link->uid), kDropped, "a frame left unfinished past its time-out");
    link->socket->abort();
    return;
  }
  // Not idle while its own speed tests run, while the daemon holds back its next call (its turn among its
  // user's line operations, room among its user's frames), or while a call of it is on its way in. A call
  // that waits because the client leaves its output untaken keeps nothing alive: such a connection is
  // closed like any other.
  int arriving = 0;
  if (link->outputHeld() || ::ioctl(int(link->socket->socketDescriptor()), FIONREAD, &arriving) != 0)
    arriving = 0;
  if (!link->outputHeld()) arriving += int(std::min<qint64>(link->socket->bytesAvailable(), 1));
  if (link->testsRunning > 0 || link->queuedCalls > 0 || link->waiting || arriving > 0) {
    link->deadline.start(_options.idleTimeoutMs);
    return;
  }
  qWarning("closed a connection idle for %d ms", _options.idleTimeoutMs);
  link->socket->abort();
}

void DaemonServer::handleCall(ClientLink* link, ipc::Call&& call) {
  const qint64 id = call.id.value_or(0);
  auto reply = [link, id](const QString& text) { link->sendReply(id, text); };

  switch (call.op) {
    case ipc::Operation::GetVersion:
      reply(QString::fromLatin1(kHelperVersion));
      break;
    case ipc::Operation::CheckDNS:
      break;
    case ipc::Operation::BuildProxy:
    case ipc::Operation::Stop:
    case ipc::Operation::Reconn:
    case ipc::Operation::SetSmartMode:
    case ipc::Operation::TestSetProcessCode:
      runStateCall(queuedCallOf(call, link));
      break;
    case ipc::Operation::Start:
      reply(_session->processCode() == kUp ? QStringLiteral("0") : QStringLiteral("1"));
      break;
    case ipc::Operation::QueryProcessCode:
      reply(QString::number(_session->processCode()));
      break;
    case ipc::Operation::DoPing: {
      // What one user's speed tests hold is bounded: the list is read into its text and a record per
      // address, and it counts at the larger of what that holds and what its answer may take as sent; a
      // call beyond the bound is refused at once, and the host takes that as a speed test without an
      // answer.
      // The call's copy of the list goes at once: the list keeps its own.
      PingList list = readPingList(std::exchange(call.texts[0], QString()));
      const qint64 held = list.heldBytes();
      if (pingBytesOf(link->uid) + held > _pingBytesPerUser ||
          !_probes->hasRoom(link->uid, qsizetype(list.targets.size()))) {
        link->sendError(id, ipc::kBusy);
        break;
      }
      link->pingBytes += held;
      ++link->testsRunning;
      // The answer comes later; runDoPing calls back only while its owner, the link, is still there.
      const bool queued = runDoPing(
          std::move(list), [link, id, held](const QString& text) { link->answer(id, text, held); }, link,
          link->uid, *_probes);
      if (!queued) {
        link->pingBytes -= held;
        --link->testsRunning;
        link->sendError(id, ipc::kBusy);
      }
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
  }
}

void DaemonServer::broadcastLog(const QString& line) {
  const QByteArray payload = ipc::encodeLog(line);
  // A copy, should a connection go while the line is handed out.
  const QList<ClientLink*> links = _links;
  for (ClientLink* link : links) link->sendLog(payload);
}

}  // namespace helperd
