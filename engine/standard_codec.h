#pragma once
// The standard method codec: the byte form of values, method calls and reply envelopes that travel over
// the binary messenger between the host and the App.
//
// Value kinds and their QVariant form:
//   null   <-> invalid QVariant            bool   <-> bool
//   int32  <-> int                         int64  <-> qlonglong
//   double <-> double                      string <-> QString (UTF-8 on the wire)
//   list   <-> QVariantList                map    <-> QVariantMap (text keys only)
// On encoding, other integer types are accepted (short/char -> int32; uint, long, ulong, ulonglong ->
// int64 when they fit), float -> double, QStringList -> list, QVariantHash -> map. Anything else fails.
//
// Decoding never trusts its input: every length is checked against the bytes left, nesting is capped at
// kMaxDepth, text must be valid UTF-8, and trailing bytes are an error.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

#include "engine/engine_export.h"

namespace engine {

// One call on a method channel: a method name and one argument value (null when there is none).
struct MethodCall {
  QString method;
  QVariant arguments;
};

// The answer to a method call as the caller sees it.
struct ENGINE_EXPORT MethodResult {
  enum class Kind { Success, Error, NotImplemented };

  Kind kind = Kind::NotImplemented;
  QVariant value;         // Success: the answer (may be null)
  QString errorCode;      // Error only
  QString errorMessage;   // Error only (may be empty)
  QVariant errorDetails;  // Error only (may be null)

  static MethodResult success(const QVariant& value = {});
  static MethodResult error(const QString& code, const QString& message = {}, const QVariant& details = {});
  static MethodResult notImplemented();

  bool isSuccess() const { return kind == Kind::Success; }
  bool isError() const { return kind == Kind::Error; }
  bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

class ENGINE_EXPORT StandardCodec {
 public:
  // Deepest nesting of lists and maps accepted in either direction (the top value is depth 1).
  static constexpr int kMaxDepth = 64;

  // Single values. On failure the optional is empty and *error (when given) says why.
  static std::optional<QByteArray> encodeValue(const QVariant& value, QString* error = nullptr);
  static std::optional<QVariant> decodeValue(const QByteArray& bytes, QString* error = nullptr);

  // Method calls: the name as a string value, then the argument value.
  static std::optional<QByteArray> encodeMethodCall(const MethodCall& call, QString* error = nullptr);
  static std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes, QString* error = nullptr);

  // Reply envelopes: success with a value, or error with code, message and details. "Not implemented"
  // has no envelope: it is the empty reply of the binary messenger.
  static std::optional<QByteArray> encodeSuccessEnvelope(const QVariant& value, QString* error = nullptr);
  static std::optional<QByteArray> encodeErrorEnvelope(const QString& code, const QString& message,
                                                       const QVariant& details, QString* error = nullptr);
  // Decodes a non-empty envelope into a Success or Error result.
  static std::optional<MethodResult> decodeEnvelope(const QByteArray& bytes, QString* error = nullptr);
};

}  // namespace engine
