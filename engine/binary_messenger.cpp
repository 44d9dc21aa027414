#include "engine/binary_messenger.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QtDebug>
#include <atomic>
#include <memory>

namespace engine {

namespace {

// The reply side of one message. It is shared by every copy of the reply function handed to the handler;
// the first answer wins, and the destructor answers "not implemented" when nobody answered.
class ReplyState {
 public:
  ReplyState(QString channel, BinaryReply onReply)
      : _channel(std::move(channel)), _onReply(std::move(onReply)) {
    // Created on the sending thread, so queued calls to it run on that thread's event loop.
    if (_onReply) _receiver = new QObject;
  }

  ~ReplyState() {
    if (!_answered.exchange(true)) {
      qWarning(
          "engine: a message on channel \"%s\" was dropped without a reply; answering \"not implemented\"",
          qPrintable(_channel));
      deliver(QByteArray());
    }
  }

  void answer(const QByteArray& reply) {
    if (_answered.exchange(true)) return;  // only the first answer counts
    deliver(reply);
  }

 private:
  void deliver(const QByteArray& reply) {
    if (!_receiver) return;
    QObject* receiver = _receiver;
    _receiver = nullptr;
    BinaryReply onReply = std::move(_onReply);
    QMetaObject::invokeMethod(
        receiver,
        [receiver, onReply = std::move(onReply), reply] {
          receiver->deleteLater();
          onReply(reply);
        },
        Qt::QueuedConnection);
  }

  const QString _channel;
  BinaryReply _onReply;
  QObject* _receiver = nullptr;  // only touched by the thread that wins _answered
  std::atomic<bool> _answered{false};
};

}  // namespace

void BinaryMessenger::send(const QString& channel, const QByteArray& message, BinaryReply onReply) {
  auto state = std::make_shared<ReplyState>(channel, std::move(onReply));

  BinaryMessageHandler handler;
  QObject* context = nullptr;
  {
    QMutexLocker lock(&_mutex);
    auto it = _handlers.find(channel);
    if (it != _handlers.end()) {
      if (it->context) {
        handler = it->handler;
        context = it->context.data();
      } else {
        _handlers.erase(it);  // its context is gone
      }
    }
  }
  if (!handler) {
    state->answer(QByteArray());  // no handler: not implemented
    return;
  }

  BinaryReply reply = [state](const QByteArray& bytes) { state->answer(bytes); };
  QMetaObject::invokeMethod(
      context, [handler = std::move(handler), message, reply = std::move(reply)] { handler(message, reply); },
      Qt::QueuedConnection);
}

void BinaryMessenger::setMessageHandler(const QString& channel, BinaryMessageHandler handler,
                                        QObject* context) {
  QMutexLocker lock(&_mutex);
  if (!handler) {
    _handlers.remove(channel);
    return;
  }
  Q_ASSERT_X(context, "BinaryMessenger::setMessageHandler", "a handler needs a context object");
  if (!context) {
    qWarning("engine: handler for channel \"%s\" ignored: no context object", qPrintable(channel));
    return;
  }
  _handlers.insert(channel, Entry{std::move(handler), QPointer<QObject>(context)});
}

}  // namespace engine
