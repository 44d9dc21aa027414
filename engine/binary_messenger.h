#pragma once
// Carries opaque byte messages on named channels between the host and the App, across threads.
//
// Rules:
// - send(): the reply callback always runs on the thread that called send(), through that thread's event
//   loop (queued, never inside send()). The calling thread must run an event loop.
// - setMessageHandler(): the handler runs on the thread of `context` (queued). It receives the message
//   and a reply function that may be called from any thread. Only the first call counts; later calls are
//   ignored. An empty reply means "not implemented".
// - No handler for the channel, or its context is gone: the sender gets the empty reply.
// - A reply function whose last copy is destroyed without having been called (a handler that forgets to
//   answer, or a context destroyed before the message was delivered) answers with the empty reply and
//   logs a warning, so no caller waits for ever on a dropped message. A handler that keeps the reply
//   function alive and never calls it does keep its caller waiting; that is the handler's bug.
// All members are thread-safe. A context object should be destroyed on its own thread (or its handler
// removed first), so that no other thread posts to it while it goes away.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "engine/engine_export.h"

namespace engine {

// Receives the reply of a message (empty = not implemented).
using BinaryReply = std::function<void(const QByteArray& reply)>;
// Handles one incoming message; `reply` is callable from any thread, at most once.
using BinaryMessageHandler = std::function<void(const QByteArray& message, const BinaryReply& reply)>;

class ENGINE_EXPORT BinaryMessenger {
 public:
  BinaryMessenger() = default;
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  void send(const QString& channel, const QByteArray& message, BinaryReply onReply = {});

  // Installs (or, with an empty handler, removes) the handler of `channel`. `context` must not be null
  // when a handler is given; the handler is dropped automatically once `context` is destroyed.
  void setMessageHandler(const QString& channel, BinaryMessageHandler handler, QObject* context);

 private:
  struct Entry {
    BinaryMessageHandler handler;
    QPointer<QObject> context;
  };
  mutable QMutex _mutex;
  QHash<QString, Entry> _handlers;
};

}  // namespace engine
