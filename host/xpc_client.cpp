#include "host/xpc_client.h"

#include <QHash>
#include <QLocalSocket>
#include <QPointer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "host/decimal_rule.h"
#include "ipc/daemon_names.h"

namespace host {

namespace {

const QString kInterruptedLine =
    QStringLiteral("[XPCTEST] XPCClient: connection has been interrupted XPCTEST");
const QString kInvalidatedLine =
    QStringLiteral("[XPCTEST] XPCClient: connection has been invalidated XPCTEST");
const QString kDaemonLogPrefix = QStringLiteral("[header log]: log(_:) ");

// Shared by one waiting caller and the connection thread. Written once, before the wake-up.
struct ReplyCell {
  std::mutex mutex;
  std::condition_variable woken;
  bool done = false;
  std::optional<QString> text;

  void finish(std::optional<QString> value) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      text = std::move(value);
    }
    woken.notify_all();
  }

  std::optional<QString> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!woken.wait_for(lock, timeout, [this] { return done; })) return std::nullopt;
    return text;
  }
};

}  // namespace

// Lives on the client's thread and owns the socket.
class XPCConnection : public QObject {
 public:
  XPCConnection(QString socketPath, LineSink systemLog, LineSink standardOutput)
      : _socketPath(std::move(socketPath)),
        _systemLog(std::move(systemLog)),
        _standardOutput(std::move(standardOutput)) {}

  // Sends one frame, connecting first when there is no connection. With a cell, the call waits for
  // the reply of that id.
  void submit(const QByteArray& frame, qint64 id, const std::shared_ptr<ReplyCell>& cell) {
    if (cell) _pending.insert(id, cell);
    if (_state == State::Connected) {
      _socket->write(frame);
      return;
    }
    _queued.append(frame);
    if (_state == State::Idle) connectToDaemon();
  }

  // A caller stopped waiting: a late reply is dropped.
  void forget(qint64 id) { _pending.remove(id); }

  void shutdown() {
    if (_socket) {
      _socket->disconnect(this);
      _socket->abort();
      delete _socket;
      _socket = nullptr;
    }
    _state = State::Idle;
    failPending();
  }

 private:
  enum class State { Idle, Connecting, Connected };

  void connectToDaemon() {
    _state = State::Connecting;
    _reader = ipc::FrameReader();
    _socket = new QLocalSocket(this);
    QLocalSocket* socket = _socket;
    connect(socket, &QLocalSocket::connected, this, [this, socket] {
      if (socket != _socket) return;
      _state = State::Connected;
      for (const QByteArray& frame : std::as_const(_queued)) socket->write(frame);
      _queued.clear();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket == _socket) readFrames();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      if (socket == _socket) lose(_state == State::Connected ? kInterruptedLine : kInvalidatedLine);
    });
    connect(socket, &QLocalSocket::errorOccurred, this, [this, socket](QLocalSocket::LocalSocketError) {
      if (socket == _socket) lose(_state == State::Connected ? kInterruptedLine : kInvalidatedLine);
    });
    socket->connectToServer(_socketPath);
  }

  void readFrames() {
    _reader.append(_socket->readAll());
    QByteArray payload;
    for (;;) {
      const ipc::FrameReader::Status status = _reader.next(&payload);
      if (status == ipc::FrameReader::Status::NeedMore) return;
      const std::optional<ipc::DaemonMessage> message =
          status == ipc::FrameReader::Status::Frame ? ipc::decodeDaemonMessage(payload) : std::nullopt;
      if (!message) {
        // A daemon that breaks the protocol cannot be trusted with the rest of this connection.
        lose(kInvalidatedLine);
        return;
      }
      if (message->kind == ipc::DaemonMessage::Kind::Log) {
        _standardOutput(kDaemonLogPrefix + message->text.value_or(QString()));
        continue;
      }
      // An absent reply text counts as the empty text; a reply with an error (an answer too large for a
      // frame) is no answer, and the connection stays.
      if (const std::shared_ptr<ReplyCell> cell = _pending.take(message->id))
        cell->finish(message->error ? std::nullopt : std::optional(message->text.value_or(QString())));
    }
  }

  // The connection is gone: one log line, every waiting caller wakes without a value, and the next
  // command connects anew.
  void lose(const QString& line) {
    if (_state == State::Idle) return;
    _state = State::Idle;
    QLocalSocket* socket = _socket;
    _socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    _queued.clear();
    _systemLog(line);
    failPending();
  }

  void failPending() {
    const auto pending = std::exchange(_pending, {});
    for (const std::shared_ptr<ReplyCell>& cell : pending) cell->finish(std::nullopt);
  }

  const QString _socketPath;
  const LineSink _systemLog;
  const LineSink _standardOutput;
  State _state = State::Idle;
  QLocalSocket* _socket = nullptr;
  ipc::FrameReader _reader;
  QList<QByteArray> _queued;
  QHash<qint64, std::shared_ptr<ReplyCell>> _pending;
};

XPCClient& XPCClient::shared() {
  static std::once_flag once;
  static XPCClient* instance = nullptr;
  // Never destroyed: callers on other threads may still hold it while the process exits.
  std::call_once(once, [] { instance = new XPCClient(); });
  return *instance;
}

XPCClient::XPCClient() : XPCClient(Options{}) {}

XPCClient::XPCClient(Options options) : _replyTimeout(options.replyTimeout) {
  if (options.socketPath.isEmpty()) options.socketPath = ipc::names::socketPath();
  if (!options.systemLog) options.systemLog = writeSystemLog;
  if (!options.standardOutput) options.standardOutput = writeStandardOutput;
  _connection = new XPCConnection(options.socketPath, options.systemLog, options.standardOutput);
  _thread.setObjectName(QStringLiteral("XPCClient"));
  _connection->moveToThread(&_thread);
  _thread.start();
}

XPCClient::~XPCClient() {
  XPCConnection* connection = _connection;
  QMetaObject::invokeMethod(
      connection,
      [connection] {
        connection->shutdown();
        delete connection;
      },
      Qt::BlockingQueuedConnection);
  _thread.quit();
  _thread.wait();
}

std::optional<ipc::Call> XPCClient::makeCall(ipc::Operation op, QStringList texts, QList<qint64> ints) {
  ipc::Call call;
  call.op = op;
  call.texts = std::move(texts);
  for (qint64 value : ints) {
    // A value that does not fit the daemon's 32-bit integers is refused rather than wrapped.
    const std::optional<qint32> narrow = narrowToInt32(value);
    if (!narrow) return std::nullopt;
    call.ints.append(*narrow);
  }
  return call;
}

void XPCClient::send(std::optional<ipc::Call> call) {
  if (!call) return;
  const QByteArray payload = ipc::encodeCall(*call);
  if (payload.size() > qsizetype(ipc::maxCallPayload(call->op))) return;
  QMetaObject::invokeMethod(
      _connection, [c = _connection, frame = ipc::encodeFrame(payload)] { c->submit(frame, 0, nullptr); },
      Qt::QueuedConnection);
}

std::optional<QString> XPCClient::request(std::optional<ipc::Call> call) {
  // Waiting on the connection's own thread would wait for ever.
  if (!call || QThread::currentThread() == &_thread) return std::nullopt;
  const qint64 id = _nextId.fetch_add(1);
  call->id = id;
  const QByteArray payload = ipc::encodeCall(*call);
  if (payload.size() > qsizetype(ipc::maxCallPayload(call->op))) return std::nullopt;
  auto cell = std::make_shared<ReplyCell>();
  QMetaObject::invokeMethod(
      _connection,
      [c = _connection, frame = ipc::encodeFrame(payload), id, cell] { c->submit(frame, id, cell); },
      Qt::QueuedConnection);
  std::optional<QString> reply = cell->wait(_replyTimeout);
  if (!reply)
    QMetaObject::invokeMethod(
        _connection, [c = _connection, id] { c->forget(id); }, Qt::QueuedConnection);
  return reply;
}

std::optional<qint64> XPCClient::requestInteger(std::optional<ipc::Call> call) {
  const std::optional<QString> text = request(std::move(call));
  if (!text) return std::nullopt;
  return parseDecimal(*text);
}

std::optional<QString> XPCClient::getVersion() {
  return request(makeCall(ipc::Operation::GetVersion, {}, {}));
}

void XPCClient::checkDNS() {
  send(makeCall(ipc::Operation::CheckDNS, {}, {}));
}

std::optional<qint64> XPCClient::buildProxy(const QString& proxy, const QString& name, const QString& pwd,
                                            const QString& logLevel, const QString& gameDomainPath,
                                            const QString& gameIpPath, const QString& videoDomainPath,
                                            const QString& videoIpPath, const QString& uniqueId,
                                            const QString& device, qint64 gfwIn, qint64 smartMode) {
  return requestInteger(makeCall(ipc::Operation::BuildProxy,
                                 {proxy, name, pwd, logLevel, gameDomainPath, gameIpPath, videoDomainPath,
                                  videoIpPath, uniqueId, device},
                                 {gfwIn, smartMode}));
}

std::optional<qint64> XPCClient::start() {
  return requestInteger(makeCall(ipc::Operation::Start, {}, {}));
}

void XPCClient::stop() {
  send(makeCall(ipc::Operation::Stop, {}, {}));
}

void XPCClient::reconn() {
  send(makeCall(ipc::Operation::Reconn, {}, {}));
}

std::optional<qint64> XPCClient::queryProcessCode() {
  return requestInteger(makeCall(ipc::Operation::QueryProcessCode, {}, {}));
}

void XPCClient::setSmartMode(qint64 mode) {
  send(makeCall(ipc::Operation::SetSmartMode, {}, {mode}));
}

std::optional<QString> XPCClient::doPing(const QString& model, qint64 isProxy) {
  return request(makeCall(ipc::Operation::DoPing, {model}, {isProxy}));
}

std::optional<qint64> XPCClient::setIPRule(const QString& ip, qint64 smart, qint64 flag) {
  return requestInteger(makeCall(ipc::Operation::SetIPRule, {ip}, {smart, flag}));
}

std::optional<qint64> XPCClient::setDomainRule(const QString& domain, qint64 smart, qint64 flag) {
  return requestInteger(makeCall(ipc::Operation::SetDomainRule, {domain}, {smart, flag}));
}

std::optional<qint64> XPCClient::upBandwidth() {
  return requestInteger(makeCall(ipc::Operation::UpBandwidth, {}, {}));
}

std::optional<qint64> XPCClient::downBandwidth() {
  return requestInteger(makeCall(ipc::Operation::DownBandwidth, {}, {}));
}

}  // namespace host
