#include "daemon/ping_runner.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "daemon/probe_pool.h"
#include "ipc/daemon_protocol.h"
#include "ipc/json_depth.h"

namespace helperd {
namespace {

using Json = nlohmann::json;

// Finds the targets of a list as the parser goes; nothing of the list is built.
class TargetScanner {
 public:
  TargetScanner(std::vector<PingList::Target>& targets, qint64& answerKeys)
      : _targets(targets), _answerKeys(answerKeys) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(Json::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(nullptr); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(nullptr); }
  bool string(std::string& v) { return scalar(&v); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (_depth == 2 && _inRecord) {
      _atAddr = name == "addr";
      if (name == "mill" || name == "state") ++_answerKeys;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool scalar(const std::string* text) {
    if (_depth == 0) return false;  // no list
    if (_depth == 1) ++_element;
    if (_depth == 2 && _atAddr) {
      _addr = text ? parseHostPort(QString::fromStdString(*text)) : std::nullopt;
      _atAddr = false;
    }
    return true;
  }
  bool open(bool isObject) {
    if (_depth == 0 && isObject) return false;  // no list
    if (_depth == 1) {
      _inRecord = isObject;
      _addr.reset();
      _atAddr = false;
    } else if (_depth == 2 && _atAddr) {
      _addr.reset();
      _atAddr = false;
    }
    ++_depth;
    return true;
  }
  bool close() {
    if (--_depth == 1) {
      if (_inRecord && _addr) _targets.push_back({_element, *_addr, std::nullopt});
      _inRecord = false;
      ++_element;
    }
    return true;
  }

  std::vector<PingList::Target>& _targets;
  qint64& _answerKeys;
  std::size_t _depth = 0;
  quint32 _element = 0;
  bool _inRecord = false;
  bool _atAddr = false;
  std::optional<NodeAddress> _addr;
};

// A text as JSON writes it (the parser took in only valid UTF-8). Escaped here rather than through a json
// value of the library per text, which takes twice as long over a large list.
void appendEscaped(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[(c >> 4) & 0xf];
          out += hex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes the list again as the parser reads it, with the answers in their records.
class AnswerWriter {
 public:
  AnswerWriter(const std::vector<PingList::Target>& targets, std::string& out)
      : _targets(targets), _out(out) {}

  bool null() { return scalar("null"); }
  bool boolean(bool v) { return scalar(v ? "true" : "false"); }
  bool number_integer(Json::number_integer_t v) { return scalar(std::to_string(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(std::to_string(v)); }
  // As it stood: the number's own text.
  bool number_float(Json::number_float_t, const std::string& text) { return scalar(text); }
  bool string(std::string& v) {
    if (skipping()) return skipScalar();
    if (_depth == 1) ++_element;
    separate();
    appendEscaped(_out, v);
    return true;
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open('{'); }
  bool start_array(std::size_t) { return open('['); }
  bool end_object() { return close('}'); }
  bool end_array() { return close(']'); }
  bool key(std::string& name) {
    if (skipping()) return true;
    if (!_first.back()) _out += ',';
    _first.back() = false;
    appendEscaped(_out, name);
    _out += ':';
    _afterKey = true;
    if (_depth == 2 && _answer) {
      // The answer replaces what the record had; the value read next is dropped.
      if (name == "mill") {
        _out += std::to_string(_answer->mill);
        _wroteMill = true;
        _skipFrom = _depth;
      } else if (name == "state" && _answer->state) {
        _out += std::to_string(int(*_answer->state));
        _wroteState = true;
        _skipFrom = _depth;
      }
      if (_skipFrom) _afterKey = false;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool skipping() const { return _skipFrom != 0; }
  // A scalar in place of a replaced value: the replacement is written already.
  bool skipScalar() {
    if (_depth == _skipFrom) _skipFrom = 0;
    return true;
  }
  void separate() {
    if (_afterKey) {
      _afterKey = false;
      return;
    }
    if (!_first.empty()) {
      if (!_first.back()) _out += ',';
      _first.back() = false;
    }
  }
  bool scalar(const std::string& text) {
    if (skipping()) return skipScalar();
    if (_depth == 1) ++_element;
    separate();
    _out += text;
    return true;
  }
  bool open(char bracket) {
    if (skipping()) {
      ++_depth;
      return true;
    }
    if (_depth == 1) {
      _answer = nullptr;
      while (_next < _targets.size() && _targets[_next].element < _element) ++_next;
      if (bracket == '{' && _next < _targets.size() && _targets[_next].element == _element &&
          _targets[_next].answer)
        _answer = &*_targets[_next].answer;
      _wroteMill = _wroteState = false;
    }
    separate();
    _out += bracket;
    _first.push_back(true);
    ++_depth;
    return true;
  }
  bool close(char bracket) {
    --_depth;
    if (skipping()) {
      if (_depth == _skipFrom) _skipFrom = 0;
      return true;
    }
    if (_depth == 1) {
      if (_answer) {
        // Keys the record did not have are added at its end, "mill" first.
        if (!_wroteMill) {
          _out += _first.back() ? "\"mill\":" : ",\"mill\":";
          _out += std::to_string(_answer->mill);
          _first.back() = false;
        }
        if (_answer->state && !_wroteState) {
          _out += _first.back() ? "\"state\":" : ",\"state\":";
          _out += std::to_string(int(*_answer->state));
        }
        _answer = nullptr;
      }
      ++_element;
    }
    _first.pop_back();
    _out += bracket;
    return true;
  }

  const std::vector<PingList::Target>& _targets;
  std::string& _out;
  std::size_t _depth = 0;
  quint32 _element = 0;
  std::size_t _next = 0;
  // Whether the open container has no member written yet, one entry per level.
  std::vector<bool> _first;
  bool _afterKey = false;
  const ipc::UdpProbeAnswer* _answer = nullptr;
  bool _wroteMill = false;
  bool _wroteState = false;
  // The depth of the key whose value is being dropped; 0 when none is.
  std::size_t _skipFrom = 0;
};

struct PingJob {
  PingList list;
  // Probes not answered yet.
  size_t remaining = 0;
  QPointer<QObject> context;
  bool hasContext = false;
  std::function<void(const QString&)> done;
};

void finish(const std::shared_ptr<PingJob>& job) {
  if (job->hasContext && !job->context) return;
  const std::string text = writePingAnswer(job->list);
  // Nothing of the list is needed any more.
  job->list = PingList();
  if (job->done) job->done(QString::fromStdString(text));
}

}  // namespace

PingList readPingList(const QString& model) {
  PingList list;
  std::string text = model.toStdString();
  // No nesting beyond the bound and no NUL byte, at which the parser would end the text early.
  if (ipc::jsonTextNestsDeeperThan(text) || text.find('\0') != std::string::npos) return list;
  TargetScanner scanner(list.targets, list.answerKeys);
  if (!Json::sax_parse(text.begin(), text.end(), &scanner, nlohmann::detail::input_format_t::json, true)) {
    list.targets.clear();
    list.answerKeys = 0;
    return list;
  }
  list.text = std::move(text);
  list.targets.shrink_to_fit();
  list.escapes =
      std::count_if(list.text.cbegin(), list.text.cend(), [](char c) { return c == '"' || c == '\\'; });
  return list;
}

qint64 PingList::answerBytesAtMost() const {
  const qint64 bytes = qint64(text.size()) + escapes + qint64(targets.size()) * kAnswerBytesPerAddress +
                       answerKeys * kAnswerBytesPerKey + kReplyFieldBytes;
  return std::min(bytes, qint64(ipc::kMaxFramePayload));
}

std::string writePingAnswer(const PingList& list) {
  std::string out;
  out.reserve(list.text.size() + list.targets.size() * 24);
  AnswerWriter writer(list.targets, out);
  if (!Json::sax_parse(list.text.begin(), list.text.end(), &writer, nlohmann::detail::input_format_t::json,
                       true))
    return "[]";
  return out;
}

bool runDoPing(PingList list, std::function<void(const QString&)> done, QObject* owner, uid_t user,
               ProbePool& pool) {
  auto job = std::make_shared<PingJob>();
  job->context = owner;
  job->hasContext = owner != nullptr;
  job->done = std::move(done);
  job->list = std::move(list);
  const std::vector<PingList::Target>& targets = job->list.targets;
  if (targets.empty()) {
    // Still answer from the event loop, as for a list with probes.
    QTimer::singleShot(0, [job] { finish(job); });
    return true;
  }
  if (!pool.hasRoom(user, qsizetype(targets.size()))) return false;
  job->remaining = targets.size();
  std::vector<ProbeTarget> probes;
  probes.reserve(targets.size());
  for (const PingList::Target& target : targets) probes.push_back({target.address.ip, target.address.port});
  // One entry in the pool for the whole list.
  pool.enqueue(owner, user, std::move(probes), [job](size_t i, std::optional<ipc::UdpProbeAnswer> answer) {
    job->list.targets[i].answer = answer;
    if (--job->remaining == 0) finish(job);
  });
  return true;
}

}  // namespace helperd
