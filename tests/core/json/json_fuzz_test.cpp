// Arbitrary JSON values, from a seeded generator, read into every registered record and every scalar type:
// nothing crashes or throws anything but JsonReadError where a reader may fail, and a record read back
// from its own writer output is equal to it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/generated/json/json_convert.h"
#include "core/json/console_capture.h"
#include "core/model/api_response_entity.h"
#include "json_fuzz_support.h"

namespace {

class ValueGenerator {
 public:
  explicit ValueGenerator(std::uint64_t seed) : _rng(seed) {
    _keys = {"", "x", "data", "code", "msg", "\u00e4\u00f6"};
    []<class... R>(std::vector<std::string>& keys, TypeList<R...>) {
      (std::apply([&](const auto&... field) { (keys.emplace_back(field.key), ...); }, R::jsonFields()), ...);
    }(_keys, RegisteredRecords{});
  }

  // Any JSON value, mostly shallow, sometimes nested beyond the converter's depth limit.
  Json any(int depth = 0) {
    const int pick = below(depth > 4 ? 6 : 10);
    if (pick < 6) return scalar();
    if (pick == 6 && below(20) == 0) return deepChain(600 + below(2000));
    if (pick <= 7) {
      Json array = Json::array();
      for (int i = below(5); i > 0; --i) array.push_back(any(depth + 1));
      return array;
    }
    Json object = Json::object();
    for (int i = below(8); i > 0; --i)
      object[_keys[static_cast<std::size_t>(below(static_cast<int>(_keys.size())))]] = any(depth + 1);
    return object;
  }

  // An object with R's keys, each absent, arbitrary, or of the field's own shape.
  template <class R>
  Json shaped(int depth = 0) {
    Json object = Json::object();
    std::apply([&](const auto&... field) { (addField(object, field, depth), ...); }, R::jsonFields());
    if (below(4) == 0) object["extra"] = any(depth + 1);
    return object;
  }

  int below(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(_rng)); }

 private:
  template <class F>
  void addField(Json& object, const F& field, int depth) {
    using T = typename F::Type;
    const int pick = below(5);
    if (pick == 0) return;  // absent
    const std::string key(field.key);
    if (pick == 1) {
      object[key] = any(depth + 1);
      return;
    }
    object[key] = typed<T>(depth);
  }

  template <class T>
  Json typed(int depth) {
    if constexpr (json_convert_detail::IsQList<T>::value) {
      using E = typename json_convert_detail::IsQList<T>::Element;
      Json array = Json::array();
      for (int i = below(depth > 2 ? 2 : 4); i > 0; --i)
        array.push_back(below(12) == 0 ? any(depth + 1) : typed<E>(depth + 1));
      return array;
    } else if constexpr (JsonRecord<T>) {
      if (depth > 3) return Json::object();
      return shaped<T>(depth + 1);
    } else {
      return scalar();
    }
  }

  Json scalar() {
    static const char* const kTexts[] = {"",
                                         "0",
                                         "1",
                                         "-1",
                                         "true",
                                         "false",
                                         "TRUE",
                                         "yes",
                                         "NaN",
                                         "-NaN",
                                         "Infinity",
                                         "-Infinity",
                                         "1e400",
                                         "-1e400",
                                         "0x1A",
                                         "-0x10",
                                         "0xFFFFFFFFFFFFFFFF",
                                         "0x10000000000000000",
                                         "99999999999999999999999",
                                         "9223372036854775807",
                                         "-9223372036854775808",
                                         " 12 ",
                                         "\u3000 7\u00a0",
                                         "12.7",
                                         ".5",
                                         "5.",
                                         "1e",
                                         "0x",
                                         "2024-05-01T12:30:00Z",
                                         "2024-05-01 12:30:00",
                                         "2024-13-45",
                                         "中国",
                                         "{\"a\":1}",
                                         "[1,2]",
                                         "\xff\xfe\xfd",
                                         "a\u0000b"};
    switch (below(9)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 1;
      case 2:
        return below(2001) - 1000;
      case 3: {
        static const std::int64_t kInts[] = {std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max(), 0, 1, -1};
        return kInts[below(5)];
      }
      case 4:
        return std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(below(3));
      case 5: {
        static const double kReals[] = {0.0,    -0.0,  0.5,    12.7,     1e21,
                                        1.5e-7, 1e308, -1e308, 4.9e-324, 123456.789};
        return kReals[below(10)];
      }
      case 6:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(_rng);
      default:
        return std::string(kTexts[below(static_cast<int>(std::size(kTexts)))]);
    }
  }

  static Json deepChain(int depth) {
    Json value = Json::object();
    for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
    return value;
  }

  std::mt19937_64 _rng;
  std::vector<std::string> _keys;
};

int g_roundTrips = 0;

template <class R>
void checkRecord(const Json& value) {
  const std::optional<R> read = jsonConvert.convert<R>(value);
  try {
    (void)R::fromJson(value);
  } catch (const JsonReadError&) {
  }
  if (read) {
    const Json written = read->toJson();
    const R back = R::fromJson(written);
    const std::string text = written.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(back.toJson().dump(-1, ' ', false, Json::error_handler_t::replace), text) << R::typeName;
    if (!holdsNaN(written)) {  // NaN fields never compare equal
      EXPECT_TRUE(back == *read) << R::typeName << " " << text;
    }
    ++g_roundTrips;
  }
  Json envelope = Json::object();
  envelope["code"] = value;
  envelope["msg"] = value;
  envelope["data"] = value;
  try {
    (void)ApiResponseEntityFromJson<R>(envelope);
  } catch (const JsonReadError&) {
  }
  try {
    (void)ApiResponseEntityFromJson<QList<R>>(envelope);
  } catch (const JsonReadError&) {
  }
}

void checkScalars(const Json& value) {
  convertToEveryScalar(value);
  (void)ApiResponseEntityFromJson<Json>(Json{{"code", value}, {"msg", value}, {"data", value}});
}

TEST(JsonFuzzTest, ArbitraryValuesIntoEveryType) {
  ConsoleCapture console;
  ValueGenerator generate(0x5eed);
  g_roundTrips = 0;
  for (int i = 0; i < 1500; ++i) {
    const Json value = generate.any();
    checkScalars(value);
    []<class... R>(const Json& v, TypeList<R...>) { (checkRecord<R>(v), ...); }(value, RegisteredRecords{});
    ConsoleCapture::lines().clear();
  }
  EXPECT_GT(g_roundTrips, 0);
}

TEST(JsonFuzzTest, RecordShapedValues) {
  ConsoleCapture console;
  ValueGenerator generate(0xc0ffee);
  g_roundTrips = 0;
  for (int i = 0; i < 200; ++i) {
    []<class... R>(ValueGenerator& g, TypeList<R...>) {
      ((checkRecord<R>(g.shaped<R>()), checkScalars(g.shaped<R>())), ...);
    }(generate, RegisteredRecords{});
    ConsoleCapture::lines().clear();
  }
  // Most shaped values are readable, so the round trip is exercised for every record.
  EXPECT_GT(g_roundTrips, 200 * 48 / 3);
}

}  // namespace
