// The conversion rules of the lenient converter, one table per rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/generated/json/json_convert.h"
#include "core/generated/json/json_text.h"
#include "core/json/console_capture.h"
#include "core/model/api_response_entity.h"

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Parses a JSON text, so each case reads as the value the service would send.
Json J(const char* text) {
  return Json::parse(text);
}

Json deepArray(int depth) {
  Json value = Json::array();
  for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
  return value;
}

template <class T>
struct Case {
  const char* input;  // JSON text
  std::optional<T> expected;
  int lines;  // diagnostic lines printed
};

template <class T>
void checkTable(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ConsoleCapture console;
    EXPECT_EQ(jsonConvert.convert<T>(J(c.input)), c.expected);
    EXPECT_EQ(static_cast<int>(ConsoleCapture::lines().size()), c.lines);
    for (const auto& line : ConsoleCapture::lines())
      EXPECT_EQ(line.rfind("asT<" + jsonTypeName<T>() + "> ", 0), 0u) << line;
  }
}

TEST(JsonConvertTest, Integer) {
  checkTable<qint64>({
      {R"("12")", 12, 0},
      {"12", 12, 0},
      {"-3", -3, 0},
      {"12.7", 12, 0},
      {R"("12.7")", 12, 0},
      {R"("-12.7")", -12, 0},
      {R"("0x1A")", 26, 0},
      {R"("0X1a")", 26, 0},
      {R"("-0x10")", -16, 0},
      {R"("0xFFFFFFFFFFFFFFFF")", -1, 0},
      {R"("+7")", 7, 0},
      {R"(" 42\n")", 42, 0},
      {"\"\u00a042\u3000\"", 42, 0},
      {R"("1e3")", 1000, 0},
      {R"(".5")", 0, 0},
      {R"("9223372036854775807")", kMax, 0},
      {R"("-9223372036854775808")", kMin, 0},
      {R"("99999999999999999999")", kMax, 0},  // past 64 bits: through the floating-point rule, saturated
      {"18446744073709551615", kMax, 0},
      {"-1e300", kMin, 0},
      {R"("abc")", std::nullopt, 0},
      {R"("")", std::nullopt, 0},
      {R"("0x")", std::nullopt, 0},
      {R"("0x1G")", std::nullopt, 0},
      {R"("1_000")", std::nullopt, 0},
      {R"("12abc")", std::nullopt, 0},
      {"true", std::nullopt, 0},
      {"false", std::nullopt, 0},
      {"{}", std::nullopt, 0},
      {"[1]", std::nullopt, 0},
      {"null", std::nullopt, 0},
      {R"("NaN")", std::nullopt, 1},
      {R"("Infinity")", std::nullopt, 1},
      {R"("-Infinity")", std::nullopt, 1},
  });
}

TEST(JsonConvertTest, Double) {
  checkTable<double>({
      {"5", 5.0, 0},
      {"1.5", 1.5, 0},
      {R"("12.5")", 12.5, 0},
      {R"(" 1e3 ")", 1000.0, 0},
      {R"("-.5")", -0.5, 0},
      {R"("5.")", 5.0, 0},
      {R"("Infinity")", std::numeric_limits<double>::infinity(), 0},
      {R"("1e400")", std::numeric_limits<double>::infinity(), 0},
      {"18446744073709551615", 18446744073709551615.0, 0},
      {R"("x")", std::nullopt, 1},
      {R"("")", std::nullopt, 1},
      {R"("0x10")", std::nullopt, 1},
      {R"("1e")", std::nullopt, 1},
      {R"("nan")", std::nullopt, 1},
      {"true", std::nullopt, 1},
      {"{}", std::nullopt, 1},
      {"[]", std::nullopt, 1},
      {"null", std::nullopt, 0},
  });
  ConsoleCapture console;
  const auto nan = jsonConvert.convert<double>(J(R"("NaN")"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(JsonConvertTest, TextForm) {
  checkTable<QString>({
      {"5", QString("5"), 0},
      {"-5", QString("-5"), 0},
      {"5.0", QString("5.0"), 0},
      {"12.7", QString("12.7"), 0},
      {"100.0", QString("100.0"), 0},
      {"-0.0", QString("-0.0"), 0},
      {"0.000001", QString("0.000001"), 0},
      {"1.5e-7", QString("1.5e-7"), 0},
      {"1e21", QString("1e+21"), 0},
      {"1.2345678901234568e20", QString("123456789012345680000.0"), 0},
      {"0.1", QString("0.1"), 0},
      {"18446744073709551615", QString("18446744073709551615"), 0},
      {"false", QString("false"), 0},
      {"true", QString("true"), 0},
      {R"("text")", QString("text"), 0},
      {R"("中国")", QString("中国"), 0},
      {R"({"a":1,"b":[true,null]})", QString(R"({"a":1,"b":[true,null]})"), 0},
      {"[1,2]", QString("[1,2]"), 0},
      {"null", std::nullopt, 0},
  });
}

TEST(JsonConvertTest, Boolean) {
  checkTable<bool>({
      {"true", true, 0},
      {"1", true, 0},
      {R"("1")", true, 0},
      {R"("true")", true, 0},
      {"false", false, 0},
      {"0", false, 0},
      {R"("0")", false, 0},
      {R"("false")", false, 0},
      {R"("yes")", false, 0},
      {R"("TRUE")", false, 0},
      {R"(" 1")", false, 0},
      {"2", false, 0},
      {"1.0", false, 0},
      {"{}", false, 0},
      {"[1]", false, 0},
      {"null", std::nullopt, 0},
  });
}

TEST(JsonConvertTest, DateTime) {
  const QDateTime utc(QDate(2024, 5, 1), QTime(12, 30, 15), Qt::UTC);
  const QDateTime local(QDate(2024, 5, 1), QTime(12, 30, 15));
  checkTable<QDateTime>({
      {R"("2024-05-01T12:30:15Z")", utc, 0},
      {R"("2024-05-01T14:30:15+02:00")", utc, 0},
      {R"("2024-05-01T12:30:15")", local, 0},
      {R"("2024-05-01 12:30:15")", local, 0},
      {R"("2024-05-01T12:30:15.250Z")", utc.addMSecs(250), 0},
      {R"("2024-05-01")", QDateTime(QDate(2024, 5, 1), QTime(0, 0)), 0},
      {R"("not a date")", std::nullopt, 1},
      {R"("2024-13-01")", std::nullopt, 1},
      {"5", std::nullopt, 1},
      {"{}", std::nullopt, 1},
      {"null", std::nullopt, 0},
  });
}

TEST(JsonConvertTest, MapAndUntypedValues) {
  ConsoleCapture console;
  EXPECT_EQ(jsonConvert.convert<JsonMap>(J(R"({"a":[1]})")), JsonMap{J(R"({"a":[1]})")});
  EXPECT_EQ(jsonConvert.convert<JsonMap>(J("[1]")), std::nullopt);
  EXPECT_EQ(jsonConvert.convert<JsonMap>(J(R"("{}")")), std::nullopt);
  ASSERT_EQ(ConsoleCapture::lines().size(), 2u);
  EXPECT_EQ(ConsoleCapture::lines()[0].rfind("asT<Map<String, dynamic>> ", 0), 0u);

  ConsoleCapture::lines().clear();
  for (const char* text : {"1", "1.5", R"("x")", "true", "[1,{}]", R"({"k":null})"})
    EXPECT_EQ(jsonConvert.convert<Json>(J(text)), J(text)) << text;
  EXPECT_EQ(jsonConvert.convert<Json>(J("null")), std::nullopt);
  EXPECT_TRUE(ConsoleCapture::lines().empty());
}

TEST(JsonConvertTest, Records) {
  ConsoleCapture console;
  EXPECT_EQ(jsonConvert.convert<UserInfoEntity>(J(R"("text")")), std::nullopt);
  EXPECT_EQ(jsonConvert.convert<UserInfoEntity>(J("[]")), std::nullopt);
  ASSERT_EQ(ConsoleCapture::lines().size(), 2u);
  EXPECT_EQ(ConsoleCapture::lines()[0].rfind("asT<UserInfoEntity> ", 0), 0u);

  ConsoleCapture::lines().clear();
  const auto user = jsonConvert.convert<UserInfoEntity>(J(R"({"userId":"7","unknown":1})"));
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->userId, 7);
  EXPECT_EQ(user->userName, std::nullopt);
  EXPECT_TRUE(ConsoleCapture::lines().empty());
}

TEST(JsonConvertTest, UnregisteredTypeIsUnimplemented) {
  ConsoleCapture console;
  EXPECT_EQ(jsonConvert.convert<ApiResponseEntity<Json>>(J(R"({"code":0,"msg":"","data":null})")),
            std::nullopt);
  EXPECT_EQ(jsonConvert.convert<QList<NodeInfoEntity>>(J(R"({"nodeId":1})")), std::nullopt);
  EXPECT_FALSE(jsonConvert.convertByName("Nope", J("{}")).has_value());
  ASSERT_EQ(ConsoleCapture::lines().size(), 3u);
  EXPECT_NE(
      ConsoleCapture::lines()[0].find("ApiResponseEntity unimplemented,you can try running the app again"),
      std::string::npos);
  EXPECT_EQ(
      ConsoleCapture::lines()[1].rfind("asT<List<NodeInfoEntity>> List<NodeInfoEntity> unimplemented,", 0),
      0u);
  EXPECT_EQ(ConsoleCapture::lines()[2].rfind("asT<Nope> Nope unimplemented,", 0), 0u);
}

TEST(JsonConvertTest, ByName) {
  ConsoleCapture console;
  EXPECT_EQ(std::any_cast<qint64>(jsonConvert.convertByName("int", J(R"("0x1A")"))), 26);
  EXPECT_EQ(std::any_cast<QString>(jsonConvert.convertByName("String", J("5.0"))), "5.0");
  EXPECT_EQ(std::any_cast<bool>(jsonConvert.convertByName("bool", J("1"))), true);
  EXPECT_EQ(std::any_cast<JsonMap>(jsonConvert.convertByName("Map<String, dynamic>", J("{}"))).value,
            J("{}"));
  EXPECT_EQ(
      std::any_cast<NodeInfoEntity>(jsonConvert.convertByName("NodeInfoEntity", J(R"({"nodeId":3})"))).nodeId,
      3);
  EXPECT_FALSE(jsonConvert.convertByName("double", J("null")).has_value());
  EXPECT_TRUE(ConsoleCapture::lines().empty());
}

// The diagnostic goes to standard output, as one line, and nowhere else.
TEST(JsonConvertTest, DiagnosticLineOnStandardOutput) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(jsonConvert.convert<double>(J(R"("x")")), std::nullopt);
  EXPECT_EQ(jsonConvert.convert<qint64>(J(R"("abc")")), std::nullopt);  // no value found: no line
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("asT<double> ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("Invalid double x"), std::string::npos) << out;
  EXPECT_EQ(err, "");
}

TEST(JsonConvertTest, RegistryOrderAndLookup) {
  const auto& registry = JsonConvert::convertFuncMap();
  ASSERT_EQ(registry.size(), 48u);
  EXPECT_EQ(registry.front().name, "AreaInfoEntity");
  EXPECT_EQ(registry[5].name, "DnsInfoEntity");
  EXPECT_EQ(registry[6].name, "DnsInfoQuestion");
  EXPECT_EQ(registry[7].name, "DnsInfoAnswer");
  EXPECT_EQ(registry.back().name, "VersionInfoEntity");
  EXPECT_EQ(JsonConvert::findRecord("ApiResponseEntity"), nullptr);

  const auto* entry = JsonConvert::findRecord("DeviceInfoEntity");
  ASSERT_NE(entry, nullptr);
  const std::any device = entry->fromJson(J(R"({"devId":"12","devName":"Mac"})"));
  EXPECT_EQ(std::any_cast<const DeviceInfoEntity&>(device).devId, 12);
  EXPECT_EQ(entry->toJson(device),
            J(R"({"devId":12,"devName":"Mac","ostype":null,"macId":null,"appVer":null,"isonline":null})"));
  EXPECT_THROW(entry->fromJson(J("3")), JsonReadError);
}

TEST(JsonConvertTest, ListLookup) {
  ConsoleCapture console;
  const auto nodes = JsonConvert::fromJsonAsT<QList<NodeInfoEntity>>(J(R"([{"nodeId":1},{"nodeId":"2"}])"));
  ASSERT_TRUE(nodes.has_value());
  ASSERT_EQ(nodes->size(), 2);
  EXPECT_EQ((*nodes)[1].nodeId, 2);

  // A record type (not a list type) has no list form.
  EXPECT_EQ(JsonConvert::fromJsonAsT<NodeInfoEntity>(J(R"([{"nodeId":1}])")), std::nullopt);
  EXPECT_EQ(JsonConvert::fromJsonAsT<QList<QString>>(J(R"([{}])")), std::nullopt);
  ASSERT_EQ(ConsoleCapture::lines().size(), 2u);
  EXPECT_EQ(ConsoleCapture::lines()[0], "NodeInfoEntity not found");
  EXPECT_EQ(ConsoleCapture::lines()[1], "List<String> not found");

  // Elements that are not objects, and element readers that fail, are errors of the call.
  EXPECT_THROW(JsonConvert::fromJsonAsT<NodeInfoEntity>(J("[1,2]")), JsonReadError);
  EXPECT_THROW(JsonConvert::fromJsonAsT<QList<ResultDevicesEntity>>(J(R"([{"devices":[null]}])")),
               JsonReadError);

  EXPECT_EQ(JsonConvert::fromJsonAsT<Json>(J("[1,{}]")), J("[1,{}]"));
  EXPECT_EQ(JsonConvert::fromJsonAsT<NodeInfoEntity>(J(R"({"nodeId":4})"))->nodeId, 4);
}

TEST(JsonConvertTest, DeepNestingNeverRecursesWithoutBound) {
  ConsoleCapture console;
  const Json deep = deepArray(200000);
  EXPECT_EQ(jsonConvert.convert<Json>(deep), std::nullopt);
  EXPECT_EQ(jsonConvert.convert<QString>(deep), std::nullopt);
  EXPECT_EQ(jsonConvert.convert<qint64>(deep), std::nullopt);
  EXPECT_EQ(jsonConvert.convert<bool>(deep), false);
  EXPECT_EQ(JsonConvert::fromJsonAsT<Json>(deep), std::nullopt);
  EXPECT_EQ(ConsoleCapture::lines().size(), 3u);

  // Shallow enough values keep working.
  EXPECT_EQ(jsonConvert.convert<Json>(deepArray(100)), deepArray(100));

  Json record = Json::object();
  record["userId"] = 5;
  record["userName"] = deepArray(200000);  // last: growing an object copies its values
  const auto user = jsonConvert.convert<UserInfoEntity>(record);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->userId, 5);
  EXPECT_EQ(user->userName, std::nullopt);
}

TEST(JsonConvertTest, ParseTextRefusesWhatItCannotHoldSafely) {
  const std::string deepInObject =
      "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"b\":1}";
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {R"({"code":0,"msg":"ok","data":{"k":[1,2.5,"x",null,true]}})", true},
      {std::string(512, '[') + std::string(512, ']'), true},
      {std::string(513, '[') + std::string(513, ']'), false},
      {deepInObject, false},                         // would overflow the stack inside the JSON library
      {"\"" + std::string(5000, '[') + "\"", true},  // brackets inside a text do not nest
      {R"("a\"[[[")", true},
      {"", false},
      {"{", false},
      {"[1,]", false},
      {"NaN", false},
      {"1e999", false},
      {"\"\xff\"", false},
      // The whole text, by its length, is one value: nothing may follow it, a NUL byte included.
      {std::string("123\0", 4), false},
      {std::string("[1] \0", 5), false},
      {R"({"code":0,"msg":"ok","data":null})" + std::string("\0junk", 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 60)));
    if (c.parses)
      EXPECT_NO_THROW(parseJsonText(c.text));
    else
      EXPECT_THROW(parseJsonText(c.text), JsonReadError);
  }
  EXPECT_EQ(toJsonText(parseJsonText(R"({ "b" : 1, "a" : [ 2 ] })")), R"({"b":1,"a":[2]})");
}

TEST(JsonConvertTest, EnvelopeReader) {
  ConsoleCapture console;
  auto env = ApiResponseEntityFromJson<Json>(J(R"({"code":"0","msg":1,"data":null})"));
  EXPECT_EQ(env.code, 0);
  EXPECT_EQ(env.msg, "1");
  EXPECT_EQ(env.data, std::nullopt);

  env = ApiResponseEntityFromJson<Json>(J(R"({"code":0,"msg":"ok","data":[{"a":1},2]})"));
  EXPECT_EQ(env.data, J(R"([{"a":1},2])"));

  const auto noCode = ApiResponseEntityFromJson<Json>(J(R"({"msg":"x"})"));
  EXPECT_EQ(noCode.code, std::nullopt);
  EXPECT_EQ(noCode.data, std::nullopt);

  const auto area =
      ApiResponseEntityFromJson<ResultAreaEntity>(J(R"({"code":0,"msg":"","data":[{"games":[]}]})"));
  EXPECT_EQ(area.code, 0);
  EXPECT_EQ(area.data, std::nullopt);
  ASSERT_EQ(ConsoleCapture::lines().size(), 1u);
  EXPECT_EQ(ConsoleCapture::lines()[0], "ResultAreaEntity not found");

  EXPECT_THROW(ApiResponseEntityFromJson<NodeInfoEntity>(J(R"({"code":0,"msg":"","data":[1,2]})")),
               JsonReadError);
  EXPECT_THROW(ApiResponseEntityFromJson<Json>(J("[]")), JsonReadError);

  const auto list =
      ApiResponseEntityFromJson<QList<DeviceInfoEntity>>(J(R"({"code":0,"msg":"","data":[{"devId":1}]})"));
  ASSERT_TRUE(list.data.has_value());
  EXPECT_EQ(list.data->at(0).devId, 1);

  EXPECT_EQ(ApiResponseEntityFromJson<qint64>(J(R"({"code":0,"msg":"","data":"3"})")).data, 3);
  EXPECT_EQ(ApiResponseEntityFromJson<QString>(J(R"({"code":0,"msg":"","data":5})")).data, "5");

  // An unreadable object payload reads as no payload, with one line.
  ConsoleCapture::lines().clear();
  const auto devices =
      ApiResponseEntityFromJson<ResultDevicesEntity>(J(R"({"code":0,"msg":"","data":{"devices":[null]}})"));
  EXPECT_EQ(devices.data, std::nullopt);
  EXPECT_FALSE(ConsoleCapture::lines().empty());
}

TEST(JsonConvertTest, EnvelopeWriter) {
  ApiResponseEntity<NodeInfoEntity> env;
  EXPECT_THROW(env.toJson(), JsonReadError);
  env.code = 0;
  EXPECT_THROW(env.toJson(), JsonReadError);
  env.msg = "ok";
  EXPECT_EQ(env.toJson().dump(), R"({"code":0,"msg":"ok","data":null})");

  env.data = NodeInfoEntity{};
  env.data->nodeId = 9;
  const Json written = env.toJson();
  EXPECT_EQ(written["data"]["nodeId"], 9);
  EXPECT_EQ(ApiResponseEntity<NodeInfoEntity>::fromJson(written), env);

  ApiResponseEntity<Json> untyped{1, "bad", J(R"({"x":[1]})")};
  EXPECT_EQ(untyped.toJson().dump(), R"({"code":1,"msg":"bad","data":{"x":[1]}})");
}

}  // namespace
