#pragma once
// The reply envelope of every service call: {"code": ..., "msg": ..., "data": ...}.
//
// Read one with ApiResponseEntityFromJson<T>(object) (or ApiResponseEntity<T>::fromJson); T decides how
// "data" is read: a record type reads the object with that record's reader, a scalar type converts the
// value, Json (the untyped result) keeps the payload as decoded (null reads as no payload), and a JSON
// array payload goes through JsonConvert::fromJsonAsT<T> (a list lookup; with a record T it prints
// "<T> not found" and gives no payload).
//
// Throws JsonReadError when the input is not a JSON object or the array payload holds an element that is
// not an object (or a list element reader fails); an unreadable "code", "msg" or object payload only
// leaves that field empty. `code` and `msg` are unset until read: check them before use.
#include <optional>

#include "core/generated/json/json_convert.h"

template <class T>
struct ApiResponseEntity;

template <class T>
ApiResponseEntity<T> ApiResponseEntityFromJson(const Json& json);
// Throws JsonReadError when `code` or `msg` is unset. "data" is written as the payload's JSON value.
template <class T>
Json ApiResponseEntityToJson(const ApiResponseEntity<T>& entity);

template <class T>
struct ApiResponseEntity {
  std::optional<qint64> code;  // 0 means success
  std::optional<QString> msg;
  std::optional<T> data;

  static ApiResponseEntity fromJson(const Json& json) { return ApiResponseEntityFromJson<T>(json); }
  Json toJson() const { return ApiResponseEntityToJson(*this); }
  bool operator==(const ApiResponseEntity&) const = default;
};

namespace json_convert_detail {
template <class T>
struct TypeName<ApiResponseEntity<T>> {
  static std::string get() { return "ApiResponseEntity"; }
};
}  // namespace json_convert_detail

template <class T>
ApiResponseEntity<T> ApiResponseEntityFromJson(const Json& json) {
  if (!json.is_object())
    throw JsonReadError(std::string("reply envelope is not a JSON object but ") + json.type_name());
  static const Json kNull;
  auto valueOf = [&](const char* key) -> const Json& {
    const auto it = json.find(key);
    return it == json.end() ? kNull : *it;
  };
  ApiResponseEntity<T> entity;
  if (auto code = jsonConvert.convert<qint64>(valueOf("code"))) entity.code = *code;
  if (auto msg = jsonConvert.convert<QString>(valueOf("msg"))) entity.msg = std::move(*msg);
  const Json& data = valueOf("data");
  if (data.is_array()) {
    entity.data = JsonConvert::fromJsonAsT<T>(data);
  } else if (auto payload = jsonConvert.convert<T>(data)) {
    entity.data = std::move(*payload);
  }
  return entity;
}

template <class T>
Json ApiResponseEntityToJson(const ApiResponseEntity<T>& entity) {
  if (!entity.code) throw JsonReadError("reply envelope has no code");
  if (!entity.msg) throw JsonReadError("reply envelope has no msg");
  Json json = Json::object();
  json["code"] = static_cast<std::int64_t>(*entity.code);
  json["msg"] = json_convert_detail::toStdString(*entity.msg);
  json["data"] = toJsonValue(entity.data);
  return json;
}
