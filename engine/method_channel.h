#pragma once
// A named channel of method calls over a BinaryMessenger, encoded with the StandardCodec.
//
// Caller side: invokeMethod() sends the call; onResult runs on the calling thread's event loop with a
// Success, Error or NotImplemented result (NotImplemented is what the caller sees as a missing method).
// Transport and codec failures arrive as Error results with the codes below.
//
// Handler side: the handler runs on `context`'s thread and answers through a MethodResponder, which may
// be copied and used from any thread; only its first answer counts. When every copy of a responder is
// destroyed without an answer, the caller gets the error kErrorNoReply.

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/engine_export.h"
#include "engine/standard_codec.h"

namespace engine {

// Error codes produced by the channel machinery itself (not by handlers).
inline constexpr const char* kErrorEncode = "encode-error";             // value not encodable
inline constexpr const char* kErrorMalformedReply = "malformed-reply";  // reply bytes unreadable
inline constexpr const char* kErrorMalformedCall = "malformed-call";    // call bytes unreadable
inline constexpr const char* kErrorNoReply = "no-reply";                // handler dropped the call

class ENGINE_EXPORT MethodResponder {
 public:
  MethodResponder() = default;  // a responder that answers nothing (for tests and placeholders)
  explicit MethodResponder(BinaryReply reply);

  void success(const QVariant& value = {}) const;
  void error(const QString& code, const QString& message = {}, const QVariant& details = {}) const;
  void notImplemented() const;
  // True once any copy has answered.
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> _state;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResponder responder)>;
using MethodResultCallback = std::function<void(const MethodResult& result)>;

class ENGINE_EXPORT MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger, QString name);

  const QString& name() const { return _name; }
  BinaryMessenger* messenger() const { return _messenger; }

  void invokeMethod(const QString& method, const QVariant& arguments = {},
                    MethodResultCallback onResult = {}) const;

  // Installs (or, with an empty handler, removes) the call handler; it runs on `context`'s thread.
  void setMethodCallHandler(MethodCallHandler handler, QObject* context) const;

 private:
  BinaryMessenger* _messenger;
  QString _name;
};

}  // namespace engine
