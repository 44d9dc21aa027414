// The linear parser of the key-ordered JSON type gives what the library's own parser gives: the same
// values, key order, number kinds and errors; and an object of hundreds of thousands of keys is no
// burden (the library's parser needs minutes for one of 200,000 keys).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ipc/json_parse.h"
#include "support/json_kinds.h"

namespace {

using Json = nlohmann::ordered_json;

std::string outcomeOf(const std::function<Json()>& parse) {
  try {
    return "value " + withKinds(parse());
  } catch (const Json::exception& e) {
    return std::string("error ") + e.what();
  }
}

TEST(ParseOrderedJson, SameAsTheLibrarysParser) {
  std::string manyRepeats = "{";
  for (int i = 0; i < 100; ++i)
    manyRepeats += "\"k" + std::to_string(i % 40) + "\":" + std::to_string(i) + ",";
  manyRepeats += "\"last\":{\"k1\":1,\"k1\":[2]}}";
  for (const std::string& text : {
           std::string(R"({"b":1,"a":2,"b":3})"),  // a repeated key: first place, last value
           manyRepeats,                            // repeats past the size where the index takes over
           std::string(R"([{"x":{"y":[1,{"z":null,"z":true}]}},{}])"),
           std::string(
               R"({"n":[-0,0,-0.0,1E2,18446744073709551615,18446744073709551616,-9223372036854775809]})"),
           std::string(R"({"t":"a\u0000b\ud83d\ude00","\u00e4":"中"})"),
           std::string("\xEF\xBB\xBF {\"bom\":1} "),
           std::string(R"({"a":1e400})"),
           std::string(R"({"a":1,})"),
           std::string("{\"a\":\"\xff\"}"),
           std::string(R"({"a":"\ud800"})"),
           std::string("[1] x"),
           std::string(""),
           std::string("12"),
           std::string("\"text\""),
       }) {
    SCOPED_TRACE(text);
    const std::string expected = outcomeOf([&] { return Json::parse(text); });
    EXPECT_EQ(outcomeOf([&] { return ipc::parseOrderedJson(text); }), expected);
    const std::optional<Json> quiet = ipc::tryParseOrderedJson(text);
    EXPECT_EQ(quiet.has_value(), expected.rfind("value ", 0) == 0);
  }
}

// The library's own parser stops at a NUL byte and takes what came before; the whole text must be the value.
TEST(ParseOrderedJson, ANulByteAnywhereRefusesTheText) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"123\0"s, "123\0junk"s, "-0\0"s, "1.5\0"s, "true\0"s, "null\0 x"s, "\"x\"\0"s, "[1]\0"s, "{} \0"s,
        R"({"code":0,"msg":"ok"})"s + "\0junk"s, "\0"s, " \0{}"s, "[1,\0 2]"s, "\"a\0b\""s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_THROW(ipc::parseOrderedJson(text), Json::parse_error);
    EXPECT_FALSE(ipc::tryParseOrderedJson(text).has_value());
  }
}

TEST(ParseOrderedJson, TwoHundredThousandKeysInOneObject) {
  constexpr int kKeys = 200000;
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i)
    text += (i ? ",\"" : "\"") + std::to_string(kKeys - i) + "\":" + std::to_string(i);
  text += ",\"7\":\"again\"}";
  const Json json = ipc::parseOrderedJson(text);
  ASSERT_EQ(json.size(), size_t(kKeys));
  auto it = json.begin();
  EXPECT_EQ(it.key(), std::to_string(kKeys));  // keys in the text's order
  EXPECT_EQ(json.at("1"), kKeys - 1);
  EXPECT_EQ(json.at("7"), "again");                          // the repeated key took its last value ...
  EXPECT_EQ(std::next(json.begin(), kKeys - 7).key(), "7");  // ... at its first place
}

}  // namespace
