#include "core/generated/json/json_convert.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace json_convert_detail {
namespace {

// Longest piece of an input text quoted in an error message: the line must stay readable.
constexpr std::size_t kQuoteLimit = 200;

std::string quote(std::string_view text) {
  if (text.size() <= kQuoteLimit) return std::string(text);
  return std::string(text.substr(0, kQuoteLimit)) + "...";
}

// The white space that surrounds a number literal and is ignored (Unicode white space and the BOM).
bool isSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the UTF-8 sequence starting at text[i]; returns its length (1 for a malformed byte).
std::size_t decodeAt(std::string_view text, std::size_t i, char32_t& out) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    out = 0xFFFD;
    return 1;
  }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) {
      out = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  out = c;
  return len;
}

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    const std::size_t len = decodeAt(text, begin, c);
    if (!isSpace(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    char32_t c;
    if (decodeAt(text, start, c) != end - start || !isSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An integer literal: optional sign, then decimal digits or 0x and hex digits. Decimal literals must fit
// 64 bits; hex literals may use all 64 bits (0xFFFFFFFFFFFFFFFF is -1).
std::optional<qint64> parseIntegerLiteral(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    std::uint64_t value = 0;
    for (char c : s) {
      const int digit = hexValue(c);
      if (digit < 0 || (value >> 60) != 0) return std::nullopt;
      value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    if (negative) value = ~value + 1;
    return static_cast<qint64>(value);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<qint64>(~magnitude + 1);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<qint64>(magnitude);
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// A floating-point literal: optional sign, then "NaN", "Infinity", or digits with an optional fraction and
// exponent (".5" and "5." included). Locale-independent.
std::optional<double> parseDoubleLiteral(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (body == "Infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < body.size() && isDigit(body[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // The literal is well-formed, so strtod consumes all of it; it gives ±inf or 0 past the range.
  const std::string copy(body);
  const double magnitude = strtod_l(copy.c_str(), nullptr, cLocale());
  return negative ? -magnitude : magnitude;
}

// Shortest text that reads back as the same double, with a fraction (5.0) or in exponent form beyond
// the plain range (1e+21, 1.5e-7).
std::string doubleText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific);
  const std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits += c;
  int exponent = 0;
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // value = 0.digits * 10^n
  std::string out = value < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

std::string stackTrace() {
  constexpr int kMaxFrames = 24;
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  std::string out;
  // Frame 0 is this function and frame 1 the reporter.
  for (int i = 2; i < count; ++i) {
    std::string frame = symbols ? symbols.get()[i] : "?";
    const std::size_t open = frame.find('(');
    const std::size_t plus = frame.find('+', open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      const std::string mangled = frame.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> demangled(
          abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
      if (status == 0 && demangled) frame = demangled.get();
    }
    if (!out.empty()) out += ' ';
    out += '#' + std::to_string(i - 2) + ' ' + frame;
  }
  return out;
}

JsonConvert::ConsoleSink g_consoleSink = nullptr;

}  // namespace

bool nestsDeeperThan(const Json& value, std::size_t limit) {
  if (!value.is_array() && !value.is_object()) return false;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return true;
    if (node->is_array() || node->is_object()) {
      for (const Json& child : *node)
        if (child.is_array() || child.is_object()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

std::string textForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return doubleText(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::null:
      return "null";
    default:
      if (nestsDeeperThan(value, kMaxNesting)) throwTooDeep();
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::optional<qint64> parseIntText(std::string_view text) {
  const std::string_view s = trimSpace(text);
  if (auto integer = parseIntegerLiteral(s)) return integer;
  const auto real = parseDoubleLiteral(s);
  if (!real) return std::nullopt;
  if (std::isnan(*real) || std::isinf(*real))
    throw JsonReadError("Unsupported operation: " + doubleText(*real) + ".toInt()");
  // Truncate toward zero, saturating at the 64-bit range.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (*real >= kLimit) return std::numeric_limits<qint64>::max();
  if (*real < -kLimit) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(std::trunc(*real));
}

double parseDoubleText(std::string_view text) {
  if (auto real = parseDoubleLiteral(trimSpace(text))) return *real;
  throw JsonReadError("FormatException: Invalid double " + quote(text));
}

QDateTime parseDateTimeText(std::string_view text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QDateTime dateTime = QDateTime::fromString(s, Qt::ISODateWithMs);
  if (!dateTime.isValid() && s.size() > 10 && s[10] == QLatin1Char(' ')) {
    s[10] = QLatin1Char('T');  // "2024-05-01 12:00:00" is accepted as well
    dateTime = QDateTime::fromString(s, Qt::ISODateWithMs);
  }
  if (!dateTime.isValid()) throw JsonReadError("FormatException: Invalid date format " + quote(text));
  return dateTime;
}

bool boolFromText(std::string_view text) {
  if (text == "0" || text == "1") return text == "1";
  return text == "true";
}

QString toQString(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStdString(const QString& text) {
  const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype size = text.size();
  // Exact length first, so the text is written with one allocation.
  std::size_t length = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      length += 1;
    } else if (u < 0x800) {
      length += 2;
    } else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
      length += 4;
      ++i;
    } else {
      length += 3;  // also U+FFFD for a lone surrogate
    }
  }
  std::string out(length, '\0');
  char* p = out.data();
  for (qsizetype i = 0; i < size; ++i) {
    char32_t c = units[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (QChar::isSurrogate(c)) {
      if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
        c = QChar::surrogateToUcs4(static_cast<char16_t>(c), units[++i]);
      } else {
        c = 0xFFFD;
      }
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void throwNotObject(const std::string& typeName, const Json& value) {
  throw JsonReadError(std::string("type '") + value.type_name() + "' is not a JSON object, as " + typeName +
                      " needs");
}

void throwTooDeep() {
  throw JsonReadError("value nests deeper than " + std::to_string(kMaxNesting) + " levels");
}

void throwUnimplemented(const std::string& typeName) {
  throw JsonReadError(typeName + " unimplemented,you can try running the app again");
}

void printConsoleLine(const std::string& line) {
  if (g_consoleSink) {
    g_consoleSink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void reportAsTFailure(const std::string& typeName, const char* what) {
  printConsoleLine("asT<" + typeName + "> " + what + ' ' + stackTrace());
}

}  // namespace json_convert_detail

namespace {

template <class X>
std::any readAny(const Json& json) {
  return std::any(X::fromJson(json));
}

template <class X>
Json writeAny(const std::any& record) {
  return std::any_cast<const X&>(record).toJson();
}

template <class... X>
std::vector<JsonConvert::RecordEntry> buildRegistry(TypeList<X...>) {
  static_assert(sizeof...(X) == 48, "the registry lists every record of the service protocol");
  return {JsonConvert::RecordEntry{X::typeName, &readAny<X>, &writeAny<X>}...};
}

template <class T>
std::any toAny(std::optional<T> value) {
  return value ? std::any(std::move(*value)) : std::any();
}

}  // namespace

const std::vector<JsonConvert::RecordEntry>& JsonConvert::convertFuncMap() {
  static const std::vector<RecordEntry> registry = buildRegistry(RegisteredRecords{});
  return registry;
}

const JsonConvert::RecordEntry* JsonConvert::findRecord(std::string_view name) {
  for (const RecordEntry& entry : convertFuncMap())
    if (entry.name == name) return &entry;
  return nullptr;
}

std::any JsonConvert::convertByName(std::string_view name, const Json& value) const {
  if (name == "String") return toAny(convert<QString>(value));
  if (name == "int") return toAny(convert<qint64>(value));
  if (name == "double") return toAny(convert<double>(value));
  if (name == "DateTime") return toAny(convert<QDateTime>(value));
  if (name == "bool") return toAny(convert<bool>(value));
  if (name == "dynamic") return toAny(convert<Json>(value));
  if (name == "Map" || name.starts_with("Map<")) return toAny(convert<JsonMap>(value));
  std::any result;
  const bool registered = [&]<class... X>(TypeList<X...>) {
    return ((name == X::typeName ? (result = toAny(convert<X>(value)), true) : false) || ...);
  }(RegisteredRecords{});
  if (!registered && !value.is_null()) {
    const std::string typeName(name);
    json_convert_detail::reportAsTFailure(
        typeName, (typeName + " unimplemented,you can try running the app again").c_str());
  }
  return result;
}

JsonConvert::ConsoleSink JsonConvert::setConsoleSink(ConsoleSink sink) {
  return std::exchange(json_convert_detail::g_consoleSink, sink);
}
