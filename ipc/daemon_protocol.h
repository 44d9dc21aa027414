#pragma once
// The wire protocol between the host and the helper daemon (see docs/daemon-protocol.md).
//
// A stream of frames over a Unix domain socket. A frame is a 4-byte big-endian length followed by that
// many bytes of UTF-8 JSON holding one object. The host sends calls; the daemon sends replies (to calls
// that carry an id) and log lines at any time.

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <string_view>

namespace ipc {

// Largest payload either side accepts; a frame announcing more breaks the connection.
inline constexpr quint32 kMaxFramePayload = 1024 * 1024;
// Largest payload of a call other than a speed test (whose list may be long); a larger one is no call.
inline constexpr quint32 kMaxPlainCallPayload = 64 * 1024;

QByteArray encodeFrame(const QByteArray& payload);

// Splits the incoming byte stream into frame payloads.
class FrameReader {
 public:
  enum class Status { NeedMore, Frame, Error };

  void append(const QByteArray& bytes);
  // Takes the next complete payload. Error (for good) once a header announces an empty payload or one
  // larger than kMaxFramePayload.
  Status next(QByteArray* payload);
  bool broken() const { return _broken; }
  // Bytes taken in and not yet returned as a frame.
  qsizetype buffered() const { return _buffer.size(); }
  // The payload length the current frame's header announces, once the whole header is in (and only when
  // it is a length a frame may have).
  std::optional<quint32> announced() const;
  // Bytes still to come before the current frame is complete (before its header is in: the rest of the
  // header). A reader that takes in no more than this never holds bytes of the next frame.
  qsizetype missing() const;
  // Takes in at most `max` bytes that `device` has ready; the bytes taken.
  qint64 readFrom(QIODevice& device, qint64 max);

 private:
  // Once the header is in: room for the whole frame (and `more` bytes about to come).
  void reserveFrame(qsizetype more);

  QByteArray _buffer;
  bool _broken = false;
};

enum class Operation {
  GetVersion,
  CheckDNS,
  BuildProxy,
  Start,
  Stop,
  Reconn,
  QueryProcessCode,
  SetSmartMode,
  DoPing,
  SetIPRule,
  SetDomainRule,
  UpBandwidth,
  DownBandwidth,
  // Accepted only by a daemon started with its test hooks on.
  TestSetProcessCode,
};

struct OperationSpec {
  Operation op;
  const char* name;
  bool hasReply;
  // Argument names, texts first and then integers, in the order of the call.
  QList<const char*> textArgs;
  QList<const char*> intArgs;
};

const OperationSpec& operationSpec(Operation op);
const OperationSpec* findOperation(std::string_view name);

struct Call {
  Operation op = Operation::GetVersion;
  // Present for the operations with a reply.
  std::optional<qint64> id;
  QStringList texts;
  QList<qint32> ints;
};

// The JSON payload of a call. The argument counts must match the operation's spec.
QByteArray encodeCall(const Call& call);
// The largest payload a call of `op` may have.
quint32 maxCallPayload(Operation op);

// Reads a call; no value for anything that is not a well-formed call of a known operation (the test
// operation counts as unknown unless allowTestOperations), or that is larger than its operation allows.
// Fields the call has no use for are read past, not kept.
std::optional<Call> decodeCall(const QByteArray& payload, bool allowTestOperations);

struct DaemonMessage {
  enum class Kind { Reply, Log };
  Kind kind = Kind::Reply;
  qint64 id = 0;  // replies only
  // The reply or log text; no value when the sender left it out or sent null.
  std::optional<QString> text;
  // Replies only: why the call has no answer (kReplyTooLarge, kBusy); no value for an answer.
  std::optional<QString> error;
};

// The error of a reply whose answer would not fit in one frame.
inline constexpr char kReplyTooLarge[] = "replyTooLarge";
// The error of a speed test refused because its user has as much queued as the daemon takes from one user.
inline constexpr char kBusy[] = "busy";

QByteArray encodeReply(qint64 id, const std::optional<QString>& text);
// A reply that carries an error instead of a text.
QByteArray encodeErrorReply(qint64 id, const QString& error);
// The reply frame's payload, or the error reply kReplyTooLarge when that payload would exceed
// kMaxFramePayload: no frame the daemon sends is larger than the limit.
QByteArray encodeReplyWithinLimit(qint64 id, const std::optional<QString>& text);
QByteArray encodeLog(const QString& text);
std::optional<DaemonMessage> decodeDaemonMessage(const QByteArray& payload);

}  // namespace ipc
