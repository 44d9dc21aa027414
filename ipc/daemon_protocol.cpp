#include "ipc/daemon_protocol.h"

#include "ipc/json_depth.h"

#include <QtEndian>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace ipc {
namespace {

using Json = nlohmann::json;

const std::array<OperationSpec, 14>& specs() {
  static const std::array<OperationSpec, 14> table{{
      {Operation::GetVersion, "getVersion", true, {}, {}},
      {Operation::CheckDNS, "checkDNS", false, {}, {}},
      {Operation::BuildProxy,
       "buildProxy",
       true,
       {"proxy", "name", "pwd", "logLevel", "gameDomainPath", "gameIpPath", "videoDomainPath", "videoIpPath",
        "uniqueId", "device"},
       {"gfwIn", "smartMode"}},
      {Operation::Start, "start", true, {}, {}},
      {Operation::Stop, "stop", false, {}, {}},
      {Operation::Reconn, "reconn", false, {}, {}},
      {Operation::QueryProcessCode, "queryProcessCode", true, {}, {}},
      {Operation::SetSmartMode, "setSmartMode", false, {}, {"mode"}},
      {Operation::DoPing, "doPing", true, {"model"}, {"isProxy"}},
      {Operation::SetIPRule, "setIPRule", true, {"ip"}, {"smart", "flag"}},
      {Operation::SetDomainRule, "setDomainRule", true, {"domain"}, {"smart", "flag"}},
      {Operation::UpBandwidth, "upBandwidth", true, {}, {}},
      {Operation::DownBandwidth, "downBandwidth", true, {}, {}},
      {Operation::TestSetProcessCode, "testSetProcessCode", true, {}, {"code"}},
  }};
  return table;
}

QByteArray dump(const Json& j) {
  // Texts come from QString, so they are valid UTF-8; replace guards against anything odd all the same.
  const std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  return QByteArray(s.data(), qsizetype(s.size()));
}

std::optional<Json> parseObject(const QByteArray& payload) {
  if (jsonTextNestsDeeperThan(std::string_view(payload.constData(), size_t(payload.size()))))
    return std::nullopt;
  // The library's parser ends the text at a NUL byte, which no JSON text holds: without this check
  // "{...}\0junk" would pass as the object.
  if (payload.contains('\0')) return std::nullopt;
  Json j = Json::parse(payload.constBegin(), payload.constEnd(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<qint64> readId(const Json& object) {
  const auto it = object.find("id");
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return qint64(v);
  }
  return std::nullopt;
}

std::optional<qint32> readInt32(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<qint32>::max())) return std::nullopt;
    return qint32(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<qint32>::min() || i > std::numeric_limits<qint32>::max()) return std::nullopt;
    return qint32(i);
  }
  return std::nullopt;
}

// The text of a message; absent and null both give no value, any other non-text breaks the message.
bool readOptionalText(const Json& object, std::optional<QString>* out) {
  const auto it = object.find("text");
  if (it == object.end() || it->is_null()) {
    out->reset();
    return true;
  }
  if (!it->is_string()) return false;
  *out = QString::fromStdString(it->get<std::string>());
  return true;
}

}  // namespace

QByteArray encodeFrame(const QByteArray& payload) {
  QByteArray frame(4, '\0');
  qToBigEndian<quint32>(quint32(payload.size()), frame.data());
  frame.append(payload);
  return frame;
}

void FrameReader::append(const QByteArray& bytes) {
  if (!_broken) _buffer.append(bytes);
}

FrameReader::Status FrameReader::next(QByteArray* payload) {
  if (_broken) return Status::Error;
  if (_buffer.size() < 4) return Status::NeedMore;
  const quint32 length = qFromBigEndian<quint32>(_buffer.constData());
  if (length == 0 || length > kMaxFramePayload) {
    _broken = true;
    _buffer.clear();
    return Status::Error;
  }
  if (quint64(_buffer.size()) < 4 + quint64(length)) return Status::NeedMore;
  *payload = _buffer.mid(4, qsizetype(length));
  _buffer.remove(0, 4 + qsizetype(length));
  return Status::Frame;
}

const OperationSpec& operationSpec(Operation op) {
  for (const OperationSpec& s : specs())
    if (s.op == op) return s;
  return specs().front();
}

const OperationSpec* findOperation(std::string_view name) {
  for (const OperationSpec& s : specs())
    if (name == s.name) return &s;
  return nullptr;
}

QByteArray encodeCall(const Call& call) {
  const OperationSpec& spec = operationSpec(call.op);
  Json j = Json::object();
  j["type"] = "call";
  j["op"] = spec.name;
  if (spec.hasReply && call.id) j["id"] = *call.id;
  Json args = Json::object();
  for (qsizetype i = 0; i < spec.textArgs.size() && i < call.texts.size(); ++i)
    args[spec.textArgs[i]] = call.texts[i].toStdString();
  for (qsizetype i = 0; i < spec.intArgs.size() && i < call.ints.size(); ++i)
    args[spec.intArgs[i]] = call.ints[i];
  j["args"] = std::move(args);
  return dump(j);
}

std::optional<Call> decodeCall(const QByteArray& payload, bool allowTestOperations) {
  const std::optional<Json> j = parseObject(payload);
  if (!j) return std::nullopt;
  const auto type = j->find("type");
  const auto op = j->find("op");
  if (type == j->end() || *type != "call" || op == j->end() || !op->is_string()) return std::nullopt;
  const OperationSpec* spec = findOperation(op->get_ref<const std::string&>());
  if (!spec) return std::nullopt;
  if (spec->op == Operation::TestSetProcessCode && !allowTestOperations) return std::nullopt;

  Call call;
  call.op = spec->op;
  if (spec->hasReply) {
    call.id = readId(*j);
    if (!call.id) return std::nullopt;
  }
  const bool needsArgs = !spec->textArgs.isEmpty() || !spec->intArgs.isEmpty();
  const auto args = j->find("args");
  if (args != j->end() && !args->is_object() && !(args->is_null() && !needsArgs)) return std::nullopt;
  if (needsArgs && (args == j->end() || !args->is_object())) return std::nullopt;
  for (const char* name : spec->textArgs) {
    const auto v = args->find(name);
    if (v == args->end() || !v->is_string()) return std::nullopt;
    call.texts.append(QString::fromStdString(v->get<std::string>()));
  }
  for (const char* name : spec->intArgs) {
    const auto v = args->find(name);
    if (v == args->end()) return std::nullopt;
    const std::optional<qint32> n = readInt32(*v);
    if (!n) return std::nullopt;
    call.ints.append(*n);
  }
  return call;
}

QByteArray encodeReply(qint64 id, const std::optional<QString>& text) {
  Json j = Json::object();
  j["type"] = "reply";
  j["id"] = id;
  if (text) j["text"] = text->toStdString();
  return dump(j);
}

QByteArray encodeErrorReply(qint64 id, const QString& error) {
  Json j = Json::object();
  j["type"] = "reply";
  j["id"] = id;
  j["error"] = error.toStdString();
  return dump(j);
}

QByteArray encodeReplyWithinLimit(qint64 id, const std::optional<QString>& text) {
  QByteArray payload = encodeReply(id, text);
  if (payload.size() > qsizetype(kMaxFramePayload))
    payload = encodeErrorReply(id, QString::fromLatin1(kReplyTooLarge));
  return payload;
}

QByteArray encodeLog(const QString& text) {
  Json j = Json::object();
  j["type"] = "log";
  j["text"] = text.toStdString();
  return dump(j);
}

std::optional<DaemonMessage> decodeDaemonMessage(const QByteArray& payload) {
  const std::optional<Json> j = parseObject(payload);
  if (!j) return std::nullopt;
  const auto type = j->find("type");
  if (type == j->end() || !type->is_string()) return std::nullopt;
  DaemonMessage message;
  if (*type == "reply") {
    message.kind = DaemonMessage::Kind::Reply;
    const std::optional<qint64> id = readId(*j);
    if (!id) return std::nullopt;
    message.id = *id;
    const auto error = j->find("error");
    if (error != j->end() && !error->is_null()) {
      if (!error->is_string()) return std::nullopt;
      message.error = QString::fromStdString(error->get<std::string>());
    }
  } else if (*type == "log") {
    message.kind = DaemonMessage::Kind::Log;
  } else {
    return std::nullopt;
  }
  if (!readOptionalText(*j, &message.text)) return std::nullopt;
  return message;
}

}  // namespace ipc
