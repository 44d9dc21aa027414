#include "ipc/daemon_protocol.h"

#include "ipc/json_depth.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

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

namespace {
// The payload length a frame header announces, when it is one a frame may have.
std::optional<quint32> frameLength(const char* header) {
  const quint32 length = qFromBigEndian<quint32>(header);
  if (length == 0 || length > kMaxFramePayload) return std::nullopt;
  return length;
}
}  // namespace

void FrameReader::append(const QByteArray& bytes) {
  if (_broken || bytes.isEmpty()) return;
  // The header first, so the frame's room is made once, when its length is known.
  const qsizetype head = _buffer.size() < 4 ? std::min<qsizetype>(4 - _buffer.size(), bytes.size()) : 0;
  _buffer.append(bytes.constData(), head);
  if (head > 0) reserveFrame(bytes.size() - head);
  _buffer.append(bytes.constData() + head, bytes.size() - head);
}

void FrameReader::reserveFrame(qsizetype more) {
  // Room for the whole frame at once, not by doubling.
  if (const std::optional<quint32> length = announced())
    _buffer.reserve(std::max(4 + qsizetype(*length), _buffer.size() + more));
}

std::optional<quint32> FrameReader::announced() const {
  if (_broken || _buffer.size() < 4) return std::nullopt;
  return frameLength(_buffer.constData());
}

qsizetype FrameReader::missing() const {
  if (_broken) return 0;
  if (_buffer.size() < 4) return 4 - _buffer.size();
  const std::optional<quint32> length = announced();
  return length ? std::max<qsizetype>(0, 4 + qsizetype(*length) - _buffer.size()) : 0;
}

qint64 FrameReader::readFrom(QIODevice& device, qint64 max) {
  qint64 taken = 0;
  while (!_broken && taken < max) {
    // Asks for all it may take, not only what the device holds now: a socket whose buffer was full reads
    // on only once it is asked for more than that.
    qint64 step = max - taken;
    // The header first, so the frame's room is made once, when its length is known.
    if (_buffer.size() < 4) step = std::min<qint64>(step, 4 - _buffer.size());
    const qsizetype at = _buffer.size();
    _buffer.resize(at + qsizetype(step));
    const qint64 got = device.read(_buffer.data() + at, step);
    _buffer.resize(at + qsizetype(std::max<qint64>(got, 0)));
    if (got <= 0) break;
    taken += got;
    if (at < 4 && _buffer.size() == 4) reserveFrame(0);
    if (got < step) break;
  }
  return taken;
}

FrameReader::Status FrameReader::next(QByteArray* payload) {
  if (_broken) return Status::Error;
  if (_buffer.size() < 4) return Status::NeedMore;
  const std::optional<quint32> length = frameLength(_buffer.constData());
  if (!length) {
    _broken = true;
    _buffer = QByteArray();
    return Status::Error;
  }
  const qsizetype size = 4 + qsizetype(*length);
  if (_buffer.size() < size) return Status::NeedMore;
  if (_buffer.size() == size) {
    // The usual case: the buffer is this frame. Handed over whole, so no room of it stays here.
    *payload = std::exchange(_buffer, QByteArray());
    payload->remove(0, 4);
    return Status::Frame;
  }
  *payload = _buffer.mid(4, qsizetype(*length));
  _buffer.remove(0, size);
  // What follows is kept in a buffer of its own size: a large frame's room is not held for it.
  if (_buffer.capacity() > 2 * _buffer.size() + 4096)
    _buffer = QByteArray(_buffer.constData(), _buffer.size());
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

quint32 maxCallPayload(Operation op) {
  return op == Operation::DoPing ? kMaxFramePayload : kMaxPlainCallPayload;
}

namespace {

// Every name an argument of some operation has: the only members of "args" worth keeping while the
// operation may still be unknown (the key order of a call carries no meaning).
const std::vector<std::string_view>& argumentNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const OperationSpec& spec : specs())
      for (const QList<const char*>* list : {&spec.textArgs, &spec.intArgs})
        for (const char* name : *list)
          if (std::find(all.begin(), all.end(), name) == all.end()) all.emplace_back(name);
    return all;
  }();
  return names;
}

int argumentSlot(std::string_view name) {
  const std::vector<std::string_view>& names = argumentNames();
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : int(it - names.begin());
}

// Reads a call as the parser goes, keeping only the members a call uses ("type", "op", "id" and the known
// arguments); everything else is read past without being built. Repeated members: the last one counts.
class CallReader {
 public:
  enum class Kind { Absent, Null, Text, Integer, Other };
  struct Value {
    Kind kind = Kind::Absent;
    std::string text;
    // Integers: the library reads non-negative ones as unsigned.
    bool isUnsigned = false;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
  };
  enum class Member { Other, Type, Op, Id, Args };

  // `large`: the payload exceeds what a call other than a speed test may have, so any other operation
  // ends the reading as soon as it is named.
  explicit CallReader(bool large) : _large(large), _args(argumentNames().size()) {}

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool) { return scalar(Kind::Other); }
  bool number_integer(Json::number_integer_t v) {
    _number = {Kind::Integer, {}, false, v, 0};
    return scalar(Kind::Integer);
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    _number = {Kind::Integer, {}, true, 0, v};
    return scalar(Kind::Integer);
  }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(Kind::Other); }
  bool string(std::string& v) {
    _text = &v;
    return scalar(Kind::Text);
  }
  bool binary(Json::binary_t&) { return scalar(Kind::Other); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (_depth == 1) {
      _member = name == "type"   ? Member::Type
                : name == "op"   ? Member::Op
                : name == "id"   ? Member::Id
                : name == "args" ? Member::Args
                                 : Member::Other;
    } else if (_depth == 2 && _inArgs) {
      _slot = argumentSlot(name);
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  bool typeIsCall = false;
  std::optional<std::string> op;
  Value id;
  // The "args" member: absent, null, an object (its arguments kept) or anything else.
  enum class Args { Absent, Null, Object, Invalid };
  Args args = Args::Absent;
  const Value& argument(const char* name) const { return _args[size_t(argumentSlot(name))]; }

 private:
  // A value at the current depth that is no container.
  bool scalar(Kind kind) {
    if (_depth == 0) return false;  // the payload is no object
    if (_depth == 1) return member(kind);
    if (_depth == 2 && _inArgs && _slot >= 0) {
      Value& v = _args[size_t(_slot)];
      v = kind == Kind::Integer ? _number : Value{kind, {}, false, 0, 0};
      if (kind == Kind::Text) v.text = *_text;
    }
    return true;
  }
  bool member(Kind kind) {
    switch (_member) {
      case Member::Type:
        typeIsCall = kind == Kind::Text && *_text == "call";
        break;
      case Member::Op:
        // No operation has a long name: a long text is no operation, and is not kept.
        op = kind == Kind::Text && _text->size() <= 64 ? std::optional<std::string>(*_text) : std::nullopt;
        if (_large && op != "doPing") return false;
        break;
      case Member::Id:
        id = kind == Kind::Integer ? _number : Value{kind, {}, false, 0, 0};
        break;
      case Member::Args:
        args = kind == Kind::Null ? Args::Null : Args::Invalid;
        for (Value& v : _args) v = Value{};
        break;
      case Member::Other:
        break;
    }
    return true;
  }
  bool open(bool isObject) {
    if (_depth == 0) {
      if (!isObject) return false;
    } else if (_depth == 1) {
      if (_member == Member::Args && isObject) {
        args = Args::Object;
        for (Value& v : _args) v = Value{};
        _inArgs = true;
      } else if (!member(Kind::Other)) {
        return false;
      }
    } else if (_depth == 2 && _inArgs && _slot >= 0) {
      _args[size_t(_slot)] = Value{Kind::Other, {}, false, 0, 0};
    }
    ++_depth;
    return true;
  }
  bool close() {
    if (--_depth == 1) _inArgs = false;
    return true;
  }

  const bool _large;
  std::size_t _depth = 0;
  Member _member = Member::Other;
  int _slot = -1;
  bool _inArgs = false;
  std::vector<Value> _args;
  Value _number;
  std::string* _text = nullptr;
};

std::optional<qint32> int32Of(const CallReader::Value& v) {
  if (v.kind != CallReader::Kind::Integer) return std::nullopt;
  if (v.isUnsigned) {
    if (v.unsignedValue > std::uint64_t(std::numeric_limits<qint32>::max())) return std::nullopt;
    return qint32(v.unsignedValue);
  }
  if (v.signedValue < std::numeric_limits<qint32>::min() ||
      v.signedValue > std::numeric_limits<qint32>::max())
    return std::nullopt;
  return qint32(v.signedValue);
}

std::optional<qint64> idOf(const CallReader::Value& v) {
  if (v.kind != CallReader::Kind::Integer) return std::nullopt;
  if (v.isUnsigned) {
    if (v.unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(v.unsignedValue);
  }
  if (v.signedValue < 0) return std::nullopt;
  return qint64(v.signedValue);
}

}  // namespace

std::optional<Call> decodeCall(const QByteArray& payload, bool allowTestOperations) {
  if (payload.size() > qsizetype(kMaxFramePayload)) return std::nullopt;
  const std::string_view text(payload.constData(), size_t(payload.size()));
  // As for every message: no nesting beyond the bound, and no NUL byte (the parser would end the text
  // there, taking "{...}\0junk" for the object).
  if (jsonTextNestsDeeperThan(text) || payload.contains('\0')) return std::nullopt;
  CallReader reader(payload.size() > qsizetype(kMaxPlainCallPayload));
  if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true))
    return std::nullopt;
  if (!reader.typeIsCall || !reader.op) return std::nullopt;
  const OperationSpec* spec = findOperation(*reader.op);
  if (!spec) return std::nullopt;
  if (spec->op == Operation::TestSetProcessCode && !allowTestOperations) return std::nullopt;
  if (payload.size() > qsizetype(maxCallPayload(spec->op))) return std::nullopt;

  Call call;
  call.op = spec->op;
  if (spec->hasReply) {
    call.id = idOf(reader.id);
    if (!call.id) return std::nullopt;
  }
  const bool needsArgs = !spec->textArgs.isEmpty() || !spec->intArgs.isEmpty();
  // "args" may be left out, or null, only by an operation without arguments; otherwise it is an object.
  if (reader.args == CallReader::Args::Invalid) return std::nullopt;
  if (needsArgs && reader.args != CallReader::Args::Object) return std::nullopt;
  for (const char* name : spec->textArgs) {
    const CallReader::Value& v = reader.argument(name);
    if (v.kind != CallReader::Kind::Text) return std::nullopt;
    call.texts.append(QString::fromStdString(v.text));
  }
  for (const char* name : spec->intArgs) {
    const std::optional<qint32> n = int32Of(reader.argument(name));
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
