// Replies read straight from the fast parser's tree give exactly what the exact path gives (parseJsonText
// and the converter): the same envelope, the same records, the same errors and the same diagnostic lines,
// for a table of hard cases and for generated texts with repeated keys, odd numbers and odd shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/generated/json/json_dom_reader.h"
#include "core/generated/json/json_text.h"
#include "core/json/console_capture.h"
#include "core/model/api_response_entity.h"
#include "support/json_kinds.h"

namespace {

// A diagnostic line without its stack trace, which differs between the two paths by nature.
std::string withoutStack(const std::string& line) {
  const std::size_t at = line.find(" #0 ");
  return at == std::string::npos ? line : line.substr(0, at);
}

template <class T>
struct Outcome {
  bool parsed = false;
  std::optional<ApiResponseEntity<T>> envelope;
  std::string error;  // what the reader threw
  std::vector<std::string> lines;
};

template <class T>
Outcome<T> readExact(const std::string& text) {
  Outcome<T> out;
  ConsoleCapture::lines().clear();
  Json json;
  try {
    json = parseJsonText(text);
  } catch (const JsonReadError&) {
    return out;
  }
  out.parsed = true;
  try {
    out.envelope = ApiResponseEntityFromJson<T>(json);
  } catch (const JsonReadError& e) {
    out.error = e.what();
  }
  for (const auto& line : ConsoleCapture::lines()) out.lines.push_back(withoutStack(line));
  return out;
}

// Nothing when the fast parser refuses the text (the caller then takes the exact path).
template <class T>
std::optional<Outcome<T>> readFast(const std::string& text) {
  Outcome<T> out;
  ConsoleCapture::lines().clear();
  auto doc = json_dom::parseReplyDom(text);
  if (!doc) return std::nullopt;
  out.parsed = true;
  try {
    out.envelope = json_dom::readEnvelope<T>(doc->root);
  } catch (const JsonReadError& e) {
    out.error = e.what();
  }
  for (const auto& line : ConsoleCapture::lines()) out.lines.push_back(withoutStack(line));
  return out;
}

int g_compared = 0;

template <class T>
void expectSame(const std::string& text, const char* what) {
  const std::optional<Outcome<T>> fast = readFast<T>(text);
  if (!fast) return;
  const Outcome<T> exact = readExact<T>(text);
  ++g_compared;
  SCOPED_TRACE(std::string(what) + " " + jsonTypeName<T>() + " " + text.substr(0, 300));
  ASSERT_TRUE(exact.parsed) << "the fast parser took text that is not JSON";
  EXPECT_EQ(fast->error, exact.error);
  EXPECT_EQ(fast->lines, exact.lines);
  ASSERT_EQ(fast->envelope.has_value(), exact.envelope.has_value());
  if (exact.envelope) {
    EXPECT_EQ(fast->envelope->code, exact.envelope->code);
    EXPECT_EQ(fast->envelope->msg, exact.envelope->msg);
    if constexpr (std::is_same_v<T, double>) {  // NaN never equals itself
      ASSERT_EQ(fast->envelope->data.has_value(), exact.envelope->data.has_value());
      if (exact.envelope->data && std::isnan(*exact.envelope->data)) {
        EXPECT_TRUE(std::isnan(*fast->envelope->data));
      } else {
        EXPECT_EQ(fast->envelope->data, exact.envelope->data);
      }
    } else {
      EXPECT_TRUE(fast->envelope->data == exact.envelope->data);
    }
    if constexpr (std::is_same_v<T, Json>) {
      // Same values, same key order, same number kinds.
      if (exact.envelope->data && fast->envelope->data) {
        EXPECT_EQ(withKinds(*fast->envelope->data), withKinds(*exact.envelope->data));
      }
    }
  }
}

template <class... R>
void expectSameForEveryType(const std::string& text, const char* what, TypeList<R...>) {
  expectSame<Json>(text, what);
  expectSame<QString>(text, what);
  expectSame<qint64>(text, what);
  expectSame<double>(text, what);
  expectSame<bool>(text, what);
  expectSame<QDateTime>(text, what);
  expectSame<JsonMap>(text, what);
  (expectSame<R>(text, what), ...);
  (expectSame<QList<R>>(text, what), ...);
}

void expectSameEverywhere(const std::string& text, const char* what = "") {
  expectSameForEveryType(text, what, RegisteredRecords{});
}

// A reply whose "data" has `keys` short keys k0, k1, ... and then `repeated` once more.
std::string wideObjectRepeating(int keys, const std::string& repeated) {
  std::string text = R"({"code":0,"msg":"x","data":{)";
  for (int i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"" + repeated + "\":\"again\"}}";
}

TEST(JsonDomReader, HardCasesReadAsOnTheExactPath) {
  ConsoleCapture console;
  g_compared = 0;
  std::vector<std::string> texts = {
      R"({"code":1,"msg":"a","code":0,"data":{"nodeId":1,"nodeId":"7","nodeName":"x"}})",
      R"({"code":0,"msg":"m","data":{"b":1,"a":2,"b":3},"data":{"z":1,"y":[1,2],"z":{"k":null}}})",
      R"({"code":0,"msg":"m","data":[{"nodeId":1,"nodeId":2},{"nodeIP":"1.2.3.4","nodeIP":null}]})",
      R"({"code":-0.0,"msg":-0.0,"data":{"nodeId":9223372036854775807,"weight":-9223372036854775808}})",
      R"({"code":0,"msg":"x","data":[0,-1,-0.0,0.0,-0e1,9223372036854775808,-9223372036854775808]})",
      R"({"code":0.0,"msg":1E2,"data":{"nodeId":18446744073709551615,"mill":12.7,"vipLevel":1e21}})",
      R"({"code":"0x1A","msg":4.9e-325,"data":{"nodeId":"12.7","mill":" 12 ","weight":true}})",
      R"({"code":0,"msg":"","data":{"vipExpire":1.5e-7,"nodeId":-1e-400,"pingPort":123456.789}})",
      R"({"code":0,"msg":"x","data":{"games":{"a":1},"videos":[null]}})",
      R"({"code":0,"msg":"x","data":{"games":[{"nodes":[1,2]}],"videos":[{"nodes":[{"nodeId":[]}]}]}})",
      R"({"code":0,"msg":"x","data":[1,{"a":1}]})",
      R"({"code":0,"msg":"x","data":[{"a":1},{"b":[{}]}]})",
      R"({"code":0,"msg":"x","data":[]})",
      R"({"code":[],"msg":{},"data":"text"})",
      R"({"code":null,"msg":null,"data":null})",
      R"({"msg":"no code"})",
      R"([{"code":0}])",
      R"("just a text")",
      R"(12)",
      R"({"code":0,"msg":"a\u0000b\ud83d\ude00\n","data":{"nodeName":"\u4e2d\u56fd","\u00e4":1}})",
      "{\"code\":0,\"msg\":\"x\",\"data\":" + std::string(510, '[') + std::string(510, ']') + "}",
      // Objects wide enough for the key index, past the entries' regrowth, repeating an early short key.
      wideObjectRepeating(40, "k1"),
      wideObjectRepeating(100, "k3"),
  };
  for (const std::string& text : texts) expectSameEverywhere(text, "case");
  EXPECT_EQ(g_compared, int(texts.size()) * (7 + 2 * 48));
}

TEST(JsonDomReader, TextTheFastParserRefusesIsLeftToTheExactPath) {
  // Numbers beyond 64 bits or the double range, the integer -0 (its sign is lost in the fast parser's
  // tree), a byte-order mark, objects nested 512 deep, and text that is not JSON: the exact path decides
  // about each of them.
  std::string deepObjects;
  for (int i = 0; i < 512; ++i) deepObjects += "{\"a\":";
  deepObjects += "1" + std::string(512, '}');
  for (const std::string& text :
       {std::string(R"({"code":18446744073709551616})"), std::string(R"({"code":-9223372036854775809})"),
        std::string(R"({"code":1e400})"), std::string("\xEF\xBB\xBF{\"code\":0}"), deepObjects,
        std::string(R"({"code":0,)"), std::string("{\"msg\":\"\xff\"}"), std::string(R"({"msg":"\ud800"})"),
        std::string("{\"msg\":\"a\x01\"}"), std::string(""), std::string("{} {}"), std::string("{}\0", 3),
        std::string("-0"), std::string(R"({"code":-0})"),
        std::string(R"({"code":0,"msg":"x","data":[1,-0]})"),
        std::string(R"({"code":0,"msg":"x","data":{"a":-0 }})")}) {
    EXPECT_FALSE(json_dom::parseReplyDom(text)) << text;
  }
}

// Texts of generated values, written by hand so that keys repeat and numbers take every form.
class TextGenerator {
 public:
  explicit TextGenerator(std::uint64_t seed) : _rng(seed) {
    _keys = {"code", "msg", "data", "x", ""};
    []<class... R>(std::vector<std::string>& keys, TypeList<R...>) {
      (std::apply([&](const auto&... field) { (keys.emplace_back(field.key), ...); }, R::jsonFields()), ...);
    }(_keys, RegisteredRecords{});
  }

  std::string envelope() {
    std::string out = "{";
    const int count = 1 + below(5);
    for (int i = 0; i < count; ++i) {
      if (i) out += ',';
      static const char* const kEnvelopeKeys[] = {"code", "msg", "data", "data", "other"};
      out += '"' + std::string(kEnvelopeKeys[below(5)]) + "\":" + value(0);
    }
    return out + "}";
  }

  std::string value(int depth) {
    const int pick = below(depth > 4 ? 6 : 10);
    if (pick < 6) return scalar();
    if (pick < 8) {
      std::string out = "[";
      for (int i = below(5); i > 0; --i) out += value(depth + 1) + (i > 1 ? "," : "");
      return out + "]";
    }
    std::string out = "{";
    const int count = below(24);  // past the size where repeated keys are found through an index
    for (int i = 0; i < count; ++i) {
      if (i) out += below(4) == 0 ? " , " : ",";
      out += '"' + _keys[size_t(below(int(_keys.size())))] + "\":" + value(depth + 1);
    }
    return out + "}";
  }

 private:
  // No integer -0: the fast parser leaves every text holding one to the exact path.
  std::string scalar() {
    static const char* const kTokens[] = {"null",
                                          "true",
                                          "false",
                                          "0",
                                          "1",
                                          "-1",
                                          "12",
                                          "0.0",
                                          "-0.0",
                                          "12.7",
                                          "1E2",
                                          "1e-2",
                                          "5e+0",
                                          "9223372036854775807",
                                          "9223372036854775808",
                                          "-9223372036854775808",
                                          "18446744073709551615",
                                          "4.9e-324",
                                          "4.9e-325",
                                          "1.7976931348623157e308",
                                          "123456.789",
                                          "1e21",
                                          "\"\"",
                                          "\"0\"",
                                          "\"1\"",
                                          "\"true\"",
                                          "\"TRUE\"",
                                          "\"12.7\"",
                                          "\" 12 \"",
                                          "\"0x1A\"",
                                          "\"NaN\"",
                                          "\"Infinity\"",
                                          "\"1e400\"",
                                          "\"2024-05-01T12:30:00Z\"",
                                          "\"2024-05-01 12:30:00\"",
                                          "\"\\u4e2d\\u56fd\"",
                                          "\"a\\u0000b\"",
                                          "\"\\ud83d\\ude00\"",
                                          "\"{\\\"a\\\":1}\"",
                                          "\"\xe4\xb8\xad\""};
    return kTokens[below(int(std::size(kTokens)))];
  }

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_rng); }

  std::mt19937_64 _rng;
  std::vector<std::string> _keys;
};

TEST(JsonDomReader, GeneratedTextsReadAsOnTheExactPath) {
  ConsoleCapture console;
  TextGenerator generate(0xd0f1);
  g_compared = 0;
  for (int i = 0; i < 150; ++i) {
    expectSameEverywhere(generate.envelope(), "generated");
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(g_compared, 150 * (7 + 2 * 48) * 9 / 10);
}

}  // namespace
