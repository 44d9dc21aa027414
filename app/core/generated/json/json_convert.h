#pragma once
// The lenient converter of decoded JSON values into typed values, and the registry of the records of
// the service protocol.
//
// Typed API:
//   std::optional<T> jsonConvert.convert<T>(const Json&)   never throws; nothing for null or a value of
//                                                          the wrong form (see below)
//   std::optional<M> JsonConvert::fromJsonAsT<M>(const Json&)  as convert, but a JSON array is read as a
//                                                          list of the registered record X with M ==
//                                                          QList<X>; throws JsonReadError (see below)
//   Json toJsonValue(const T&)                             the writer side of every supported type
//
// Supported T (and their names in diagnostics): QString "String", qint64 "int", double "double", bool
// "bool", QDateTime "DateTime", JsonMap "Map<String, dynamic>", Json "dynamic" (the untyped result: the
// value as decoded), every registered record (its own name), QList<...> "List<...>" (only through
// fromJsonAsT), ApiResponseEntity<...> "ApiResponseEntity" (not convertible: it is not registered).
//
// Conversion rules, for a value v and a type T:
//   - null gives nothing; a value that already has the type (an integer for qint64, a floating-point
//     number for double, a text for QString, a Boolean for bool, anything for Json) is returned as is;
//   - otherwise the text form of v (a text as itself, an integer in decimal, a floating-point number in
//     its shortest form with a fraction such as "5.0", a Boolean as "true"/"false", an array or object as
//     compact JSON) is converted:
//       String   the text form;
//       int      an integer literal (sign, decimal or 0x hex, surrounding white space ignored), else a
//                floating-point literal truncated toward zero (clamped to the 64-bit range), else nothing;
//                "NaN"/"Infinity" texts fail;
//       double   a floating-point literal ("NaN" and "Infinity" included), else failure;
//       DateTime an ISO 8601 date and time, else failure;
//       bool     "0"/"1" give false/true, otherwise true exactly for "true";
//       Map      v itself when it is an object, else failure;
//       a record v read by the record's reader when it is an object, else failure;
//       any other type fails with "<name> unimplemented,you can try running the app again".
//   A failure prints one line "asT<name> <error text> <stack>" on standard output (not to the log file)
//   and gives nothing. Values nested deeper than kMaxNesting levels cannot be copied or written as text
//   (that would recurse without bound): they fail the same way.
//
// Exceptions: JsonReadError (json_record.h) leaves
//   - a record reader called directly (XFromJson, X::fromJson) whose input is not an object, whose list
//     key holds anything but an array, or whose list holds an element that reads as nothing;
//   - fromJsonAsT for an array with an element that is not an object, and the record reader errors of the
//     list lookup;
//   - the envelope reader (api_response_entity.h) through fromJsonAsT, and the envelope writer when
//     "code" or "msg" is unset.
// Nothing else throws (except std::bad_alloc outside convert).
#include <QDateTime>
#include <QList>
#include <QString>
#include <any>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/generated/json/json_record.h"
#include "core/generated/json/json_value.h"
#include "core/model/account_entities.h"
#include "core/model/area_entities.h"
#include "core/model/device_entities.h"
#include "core/model/purchase_entities.h"
#include "core/model/service_entities.h"
#include "ipc/json_depth.h"

// A JSON object kept as decoded (the converter's "Map" type).
struct JsonMap {
  Json value;
  bool operator==(const JsonMap&) const = default;
};

template <class... T>
struct TypeList {};

// Every record of the service protocol, in registry order: alphabetical, except that DnsInfoEntity,
// DnsInfoQuestion, DnsInfoAnswer stand in that order. The list lookup of fromJsonAsT searches in this
// order.
using RegisteredRecords =
    TypeList<AreaInfoEntity, BaseInfoEntity, CheckUserEntity, CityCodeEntity, DeviceInfoEntity, DnsInfoEntity,
             DnsInfoQuestion, DnsInfoAnswer, GiveRecordEntity, MessageEntity, NodeInfoEntity, PayInfoEntity,
             PayItemEntity, PayRecordEntity, PayTypeEntity, PingModelEntity, ProxyVerEntity,
             ReqAuthCodeEntity, ReqDeviceListEntity, ReqLoginEntity, ReqModifyPwdEntity, ReqOrderStateEntity,
             ReqPageEntity, ReqPayInfoEntity, ReqQueryRealNameEntity, ReqRealNameEntity, ReqReferrerEntity,
             ReqRegisterEntity, ReqRemoveDeviceEntity, ReqReportPingEntity, ReqResetPasswdEntity,
             ReqUploadLogEntity, ReqVersionEntity, ResetPwdEntity, ReslutRemoveDeviceEntity, ResultAreaEntity,
             ResultDevicesEntity, ResultGiveRecordEntity, ResultMessageEntity, ResultPayListEntity,
             ResultPayRecordsEntity, ResultQueryChildEntity, ResultRealNameEntity, ResultUserInfoEntity,
             UploadFileEntity, UserInfoEntity, VerifyCodeEntity, VersionInfoEntity>;

namespace json_convert_detail {

template <class T, class... L>
constexpr bool contains(TypeList<L...>) {
  return (std::is_same_v<T, L> || ...);
}

template <class T>
struct TypeName;  // only the supported types have a name
template <>
struct TypeName<QString> {
  static std::string get() { return "String"; }
};
template <>
struct TypeName<qint64> {
  static std::string get() { return "int"; }
};
template <>
struct TypeName<double> {
  static std::string get() { return "double"; }
};
template <>
struct TypeName<bool> {
  static std::string get() { return "bool"; }
};
template <>
struct TypeName<QDateTime> {
  static std::string get() { return "DateTime"; }
};
template <>
struct TypeName<JsonMap> {
  static std::string get() { return "Map<String, dynamic>"; }
};
template <>
struct TypeName<Json> {
  static std::string get() { return "dynamic"; }
};
template <JsonRecord R>
struct TypeName<R> {
  static std::string get() { return std::string(R::typeName); }
};
template <class E>
struct TypeName<QList<E>> {
  static std::string get() { return "List<" + TypeName<E>::get() + ">"; }
};

template <class T>
struct IsQList : std::false_type {};
template <class E>
struct IsQList<QList<E>> : std::true_type {
  using Element = E;
};

// Values nested deeper than this are refused where the converter would copy or print them.
inline constexpr std::size_t kMaxNesting = ipc::kMaxJsonNesting;

bool nestsDeeperThan(const Json& value, std::size_t limit);
// The text form of a value (see the header comment); throws JsonReadError for a too deep container.
std::string textForm(const Json& value);
// Integer rule on a text: nothing when it is neither an integer nor a floating-point literal; throws
// JsonReadError for a floating-point literal without an integer value (NaN, infinity).
std::optional<qint64> parseIntText(std::string_view text);
// Floating-point literal; throws JsonReadError when the text is none.
double parseDoubleText(std::string_view text);
// ISO 8601 date and time; throws JsonReadError when the text is none.
QDateTime parseDateTimeText(std::string_view text);
bool boolFromText(std::string_view text);
QString toQString(const std::string& utf8);
// UTF-8 of a text straight into a std::string (lone surrogates become U+FFFD).
std::string toStdString(const QString& text);

[[noreturn]] void throwNotObject(const std::string& typeName, const Json& value);
[[noreturn]] void throwTooDeep();
[[noreturn]] void throwUnimplemented(const std::string& typeName);
void reportAsTFailure(const std::string& typeName, const char* what);
void printConsoleLine(const std::string& line);

// Step "value already is a T".
template <class T>
std::optional<T> asIs(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    if (!nestsDeeperThan(value, kMaxNesting)) return value;
  } else if constexpr (std::is_same_v<T, QString>) {
    if (value.is_string()) return toQString(value.get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, qint64>) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return static_cast<qint64>(u);
    } else if (value.is_number_integer()) {
      return static_cast<qint64>(value.get<std::int64_t>());
    }
  } else if constexpr (std::is_same_v<T, double>) {
    if (value.is_number_float()) return value.get<double>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
  }
  return std::nullopt;
}

inline bool isContainer(const Json& value) {
  return value.is_object() || value.is_array() || value.is_binary();
}

}  // namespace json_convert_detail

// The name of a supported type as diagnostics print it.
template <class T>
std::string jsonTypeName() {
  return json_convert_detail::TypeName<T>::get();
}

template <class T>
constexpr bool isRegisteredRecord() {
  return json_convert_detail::contains<T>(RegisteredRecords{});
}

class JsonConvert {
 public:
  // One registry entry: a record's name, its reader and its writer, type-erased.
  struct RecordEntry {
    std::string_view name;
    std::any (*fromJson)(const Json& json);  // throws JsonReadError like the record's reader
    Json (*toJson)(const std::any& record);  // the record held by `record`
  };

  // Never throws; see the header comment.
  template <class T>
  std::optional<T> convert(const Json& value) const;

  // As convert<M>, except that a JSON array is read with the list lookup. Throws JsonReadError.
  template <class M>
  static std::optional<M> fromJsonAsT(const Json& json);

  // The registry: the 48 records in registry order, built on first use.
  static const std::vector<RecordEntry>& convertFuncMap();
  // The registry entry of the record named `name`, or nullptr.
  static const RecordEntry* findRecord(std::string_view name);
  // convert<T> with T given by its name ("String", "int", "double", "DateTime", "bool", "Map<...>", a
  // registered record's name): the converted value (QString, qint64, double, QDateTime, bool, JsonMap,
  // the record), or an empty std::any for nothing. Unknown names give the "unimplemented" diagnostic.
  std::any convertByName(std::string_view name, const Json& value) const;

  // Where the diagnostic lines go: standard output unless a test installs its own sink. Returns the
  // previous sink (nullptr: standard output).
  using ConsoleSink = void (*)(const std::string& line);
  static ConsoleSink setConsoleSink(ConsoleSink sink);

 private:
  template <class T>
  std::optional<T> _asT(const Json& value) const;
  template <class M>
  static std::optional<M> _getListChildType(const std::vector<const Json*>& list);
};

// The one converter; it has no state.
inline const JsonConvert jsonConvert{};

// The writer side: a value of a supported type as JSON (a record through its toJson, empty optional as
// null).
template <class T>
Json toJsonValue(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, JsonMap>) {
    return value.value;
  } else if constexpr (std::is_same_v<T, QString>) {
    return json_convert_detail::toStdString(value);
  } else if constexpr (std::is_same_v<T, qint64>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    return value.toString(Qt::ISODateWithMs).toStdString();
  } else if constexpr (JsonRecord<T>) {
    return value.toJson();
  } else if constexpr (json_convert_detail::IsQList<T>::value) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(value.size()));
    for (const auto& element : value) array.push_back(toJsonValue(element));
    return array;
  } else {
    return value.toJson();  // e.g. the envelope
  }
}

template <class T>
Json toJsonValue(const std::optional<T>& value) {
  return value ? toJsonValue(*value) : Json(nullptr);
}

template <class T>
std::optional<T> JsonConvert::convert(const Json& value) const {
  if (value.is_null()) return std::nullopt;
  if (auto same = json_convert_detail::asIs<T>(value)) return same;
  try {
    return _asT<T>(value);
  } catch (const std::exception& e) {
    json_convert_detail::reportAsTFailure(jsonTypeName<T>(), e.what());
  } catch (...) {
    json_convert_detail::reportAsTFailure(jsonTypeName<T>(), "unknown error");
  }
  return std::nullopt;
}

template <class T>
std::optional<T> JsonConvert::_asT(const Json& value) const {
  namespace d = json_convert_detail;
  if constexpr (std::is_same_v<T, Json>) {
    d::throwTooDeep();  // the only way a value is not already "dynamic"
  } else if constexpr (std::is_same_v<T, QString>) {
    return d::toQString(d::textForm(value));
  } else if constexpr (std::is_same_v<T, qint64>) {
    // The text of a container is never a number literal.
    if (d::isContainer(value)) return std::nullopt;
    return d::parseIntText(d::textForm(value));
  } else if constexpr (std::is_same_v<T, double>) {
    if (d::isContainer(value)) return d::parseDoubleText("{}");
    return d::parseDoubleText(d::textForm(value));
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    if (d::isContainer(value)) return d::parseDateTimeText("{}");
    return d::parseDateTimeText(d::textForm(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    // The text of a container is never "1" or "true".
    if (d::isContainer(value)) return false;
    return d::boolFromText(d::textForm(value));
  } else if constexpr (std::is_same_v<T, JsonMap>) {
    if (!value.is_object()) d::throwNotObject(jsonTypeName<T>(), value);
    if (d::nestsDeeperThan(value, d::kMaxNesting)) d::throwTooDeep();
    return JsonMap{value};
  } else if constexpr (isRegisteredRecord<T>()) {
    if (!value.is_object()) d::throwNotObject(jsonTypeName<T>(), value);
    return T::fromJson(value);
  } else {
    d::throwUnimplemented(jsonTypeName<T>());
  }
}

template <class M>
std::optional<M> JsonConvert::fromJsonAsT(const Json& json) {
  if constexpr (std::is_same_v<M, Json>) {
    return jsonConvert.convert<Json>(json);  // always "already an M", unless too deep to copy
  } else {
    if (json.is_array()) {
      std::vector<const Json*> list;
      list.reserve(json.size());
      for (const Json& element : json) {
        if (!element.is_object())
          throw JsonReadError(std::string("list element is not a JSON object but ") + element.type_name());
        list.push_back(&element);
      }
      return _getListChildType<M>(list);
    }
    return jsonConvert.convert<M>(json);
  }
}

namespace json_convert_detail {

// Reads `list` as a QList<X> when that is M.
template <class M, class X>
bool readListAs(const std::vector<const Json*>& list, std::optional<M>& result) {
  if constexpr (std::is_same_v<M, QList<X>>) {
    M records;
    records.reserve(static_cast<qsizetype>(list.size()));
    for (const Json* element : list) records.append(X::fromJson(*element));
    result = std::move(records);
    return true;
  } else {
    return false;
  }
}

template <class M, class... X>
bool readListAsFirstMatch(const std::vector<const Json*>& list, std::optional<M>& result, TypeList<X...>) {
  return (readListAs<M, X>(list, result) || ...);  // first match in registry order
}

}  // namespace json_convert_detail

template <class M>
std::optional<M> JsonConvert::_getListChildType(const std::vector<const Json*>& list) {
  std::optional<M> result;
  if (!json_convert_detail::readListAsFirstMatch(list, result, RegisteredRecords{}))
    json_convert_detail::printConsoleLine(jsonTypeName<M>() + " not found");
  return result;
}
