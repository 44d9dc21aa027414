#pragma once
// A scripted daemon speaking the real wire protocol, served by a thread of its own so that the thread
// under test may block in the daemon client. Each call goes to the script, which decides the answer.

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

#include "ipc/daemon_protocol.h"

namespace testing_daemon {

struct Answer {
  enum class Kind { Text, NoText, Never, Close, Garbage, TooLarge };
  Kind kind = Kind::Text;
  QString text;
  int delayMs = 0;

  static Answer withText(QString t, int delayMs = 0) { return {Kind::Text, std::move(t), delayMs}; }
  // A reply whose text is left out.
  static Answer withoutText() { return {Kind::NoText, {}, 0}; }
  static Answer never() { return {Kind::Never, {}, 0}; }
  // The daemon closes the connection instead of answering.
  static Answer close() { return {Kind::Close, {}, 0}; }
  // A frame that is not a protocol message.
  static Answer garbage() { return {Kind::Garbage, {}, 0}; }
  // The reply of a daemon whose answer would not fit in a frame.
  static Answer tooLarge() { return {Kind::TooLarge, {}, 0}; }
};

class FakeDaemon : public QThread {
 public:
  using Script = std::function<Answer(const ipc::Call&)>;

  FakeDaemon(QString socketPath, Script script) : _path(std::move(socketPath)), _script(std::move(script)) {
    start();
    _ready.acquire();
  }
  ~FakeDaemon() override {
    quit();
    wait();
  }

  std::vector<ipc::Call> calls() const {
    QMutexLocker lock(&_mutex);
    return _calls;
  }
  // Sends a log line to every connected client.
  void sendLog(const QString& line) {
    QMetaObject::invokeMethod(_server, [this, line] {
      for (QLocalSocket* s : _server->findChildren<QLocalSocket*>())
        s->write(ipc::encodeFrame(ipc::encodeLog(line)));
    });
  }

 protected:
  void run() override {
    QLocalServer server;
    _server = &server;
    QLocalServer::removeServer(_path);
    server.listen(_path);
    QObject::connect(&server, &QLocalServer::newConnection, &server, [this, &server] {
      while (QLocalSocket* socket = server.nextPendingConnection()) {
        socket->setParent(&server);
        auto reader = std::make_shared<ipc::FrameReader>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reader] {
          reader->append(socket->readAll());
          QByteArray payload;
          while (reader->next(&payload) == ipc::FrameReader::Status::Frame) {
            const std::optional<ipc::Call> call = ipc::decodeCall(payload, false);
            if (!call) continue;
            {
              QMutexLocker lock(&_mutex);
              _calls.push_back(*call);
            }
            if (!ipc::operationSpec(call->op).hasReply) continue;
            answer(socket, *call, _script(*call));
          }
        });
      }
    });
    _ready.release();
    exec();
    _server = nullptr;
  }

 private:
  void answer(QLocalSocket* socket, const ipc::Call& call, const Answer& a) {
    const qint64 id = call.id.value_or(0);
    auto deliver = [socket, id, a] {
      switch (a.kind) {
        case Answer::Kind::Text:
          socket->write(ipc::encodeFrame(ipc::encodeReply(id, a.text)));
          break;
        case Answer::Kind::NoText:
          socket->write(ipc::encodeFrame(ipc::encodeReply(id, std::nullopt)));
          break;
        case Answer::Kind::Never:
          break;
        case Answer::Kind::Close:
          socket->abort();
          break;
        case Answer::Kind::Garbage:
          socket->write(ipc::encodeFrame("not json"));
          break;
        case Answer::Kind::TooLarge:
          socket->write(
              ipc::encodeFrame(ipc::encodeErrorReply(id, QString::fromLatin1(ipc::kReplyTooLarge))));
          break;
      }
    };
    if (a.delayMs > 0)
      QTimer::singleShot(a.delayMs, socket, deliver);
    else
      deliver();
  }

  QString _path;
  Script _script;
  QLocalServer* _server = nullptr;
  mutable QMutex _mutex;
  std::vector<ipc::Call> _calls;
  QSemaphore _ready;
};

}  // namespace testing_daemon
