#include "engine/method_channel.h"

#include <QMetaObject>
#include <QtDebug>
#include <atomic>

namespace engine {

namespace {

// Runs `fn` later on the current thread's event loop.
void postToCurrentThread(std::function<void()> fn) {
  auto* receiver = new QObject;
  QMetaObject::invokeMethod(
      receiver,
      [receiver, fn = std::move(fn)] {
        receiver->deleteLater();
        fn();
      },
      Qt::QueuedConnection);
}

QByteArray errorEnvelope(const QString& code, const QString& message) {
  // Two texts and a null always encode.
  return *StandardCodec::encodeErrorEnvelope(code, message, QVariant());
}

}  // namespace

struct MethodResponder::State {
  explicit State(BinaryReply r) : reply(std::move(r)) {}
  ~State() {
    if (!answered.exchange(true)) {
      reply(errorEnvelope(QString::fromLatin1(kErrorNoReply),
                          QStringLiteral("the method call handler finished without answering")));
    }
  }
  bool claim() { return !answered.exchange(true); }

  BinaryReply reply;
  std::atomic<bool> answered{false};
};

MethodResponder::MethodResponder(BinaryReply reply) {
  if (reply) _state = std::make_shared<State>(std::move(reply));
}

void MethodResponder::success(const QVariant& value) const {
  if (!_state || !_state->claim()) return;
  QString why;
  if (auto bytes = StandardCodec::encodeSuccessEnvelope(value, &why)) {
    _state->reply(*bytes);
  } else {
    qWarning("engine: answer not encodable: %s", qPrintable(why));
    _state->reply(errorEnvelope(QString::fromLatin1(kErrorEncode), why));
  }
}

void MethodResponder::error(const QString& code, const QString& message, const QVariant& details) const {
  if (!_state || !_state->claim()) return;
  QString why;
  if (auto bytes = StandardCodec::encodeErrorEnvelope(code, message, details, &why)) {
    _state->reply(*bytes);
  } else {
    qWarning("engine: error details not encodable: %s", qPrintable(why));
    _state->reply(errorEnvelope(code, message));
  }
}

void MethodResponder::notImplemented() const {
  if (!_state || !_state->claim()) return;
  _state->reply(QByteArray());
}

bool MethodResponder::answered() const {
  return _state && _state->answered.load();
}

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : _messenger(messenger), _name(std::move(name)) {
  Q_ASSERT(_messenger);
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments,
                                 MethodResultCallback onResult) const {
  QString why;
  const auto bytes = StandardCodec::encodeMethodCall(MethodCall{method, arguments}, &why);
  if (!bytes) {
    qWarning("engine: call \"%s\" on channel \"%s\" not encodable: %s", qPrintable(method), qPrintable(_name),
             qPrintable(why));
    if (onResult) {
      postToCurrentThread([onResult = std::move(onResult), why] {
        onResult(MethodResult::error(QString::fromLatin1(kErrorEncode), why));
      });
    }
    return;
  }
  BinaryReply reply;
  if (onResult) {
    reply = [onResult = std::move(onResult)](const QByteArray& bytes) {
      if (bytes.isEmpty()) {
        onResult(MethodResult::notImplemented());
        return;
      }
      QString why;
      if (auto result = StandardCodec::decodeEnvelope(bytes, &why)) {
        onResult(*result);
      } else {
        onResult(MethodResult::error(QString::fromLatin1(kErrorMalformedReply), why));
      }
    };
  }
  _messenger->send(_name, *bytes, std::move(reply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler, QObject* context) const {
  if (!handler) {
    _messenger->setMessageHandler(_name, {}, context);
    return;
  }
  _messenger->setMessageHandler(
      _name,
      [handler = std::move(handler)](const QByteArray& message, const BinaryReply& reply) {
        QString why;
        if (auto call = StandardCodec::decodeMethodCall(message, &why)) {
          handler(*call, MethodResponder(reply));
        } else {
          reply(errorEnvelope(QString::fromLatin1(kErrorMalformedCall), why));
        }
      },
      context);
}

}  // namespace engine
