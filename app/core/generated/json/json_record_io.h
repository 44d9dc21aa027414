#pragma once
// The generic reader and writer of the records, derived from each record's field table. Included only
// by the .cpp files that define the records' functions with ZARVO_DEFINE_RECORD.
#include <string>
#include <tuple>
#include <utility>

#include "core/generated/json/json_convert.h"

namespace json_record {

// The value of `key`, or nullptr when absent. Objects usually arrive with their keys in table order, so
// the entry after the previous hit is tried first.
inline const Json* findKey(const Json::object_t& map, std::string_view key, std::size_t& hint) {
  const auto& object = static_cast<const Json::object_t::Container&>(map);
  const std::size_t size = object.size();
  if (hint < size && object[hint].first == key) return &object[hint++].second;
  for (std::size_t i = 0; i < size; ++i) {
    if (object[i].first == key) {
      hint = i + 1;
      return &object[i].second;
    }
  }
  return nullptr;
}

template <class R, class T>
void readField(R& record, const Json::object_t& object, const Field<R, T>& field, std::size_t& hint) {
  const Json* value = findKey(object, field.key, hint);
  if (value == nullptr || value->is_null()) return;  // absent or null: the field keeps its value
  if constexpr (json_convert_detail::IsQList<T>::value) {
    using Element = typename json_convert_detail::IsQList<T>::Element;
    if (!value->is_array())
      throw JsonReadError(std::string(R::typeName) + "." + std::string(field.key) + " is not a list but " +
                          value->type_name());
    T list;
    list.reserve(static_cast<qsizetype>(value->size()));
    for (const Json& element : *value) {
      auto converted = jsonConvert.convert<Element>(element);
      if (!converted)
        throw JsonReadError(std::string(R::typeName) + "." + std::string(field.key) +
                            " holds an element that cannot be read as " + jsonTypeName<Element>());
      list.append(std::move(*converted));
    }
    record.*(field.member) = std::move(list);
  } else {
    if (auto converted = jsonConvert.convert<T>(*value)) record.*(field.member) = std::move(*converted);
  }
}

template <class R>
R readRecord(const Json& json) {
  if (!json.is_object()) json_convert_detail::throwNotObject(std::string(R::typeName), json);
  const auto& object = json.get_ref<const Json::object_t&>();
  R record;
  std::size_t hint = 0;
  std::apply([&](const auto&... field) { (readField(record, object, field, hint), ...); }, R::jsonFields());
  return record;
}

template <class R>
Json writeRecord(const R& record) {
  Json json(Json::value_t::object);
  // Keys are unique by construction: append without the map's per-key search.
  auto& entries = static_cast<Json::object_t::Container&>(json.get_ref<Json::object_t&>());
  entries.reserve(std::tuple_size_v<decltype(R::jsonFields())>);
  std::apply(
      [&](const auto&... field) {
        (entries.emplace_back(std::string(field.key), toJsonValue(record.*(field.member))), ...);
      },
      R::jsonFields());
  return json;
}

}  // namespace json_record

// Defines the reader and writer functions that ZARVO_RECORD / ZARVO_RECORD_FUNCTIONS declare.
#define ZARVO_DEFINE_RECORD(Name)                 \
  Name Name##FromJson(const Json& json) {         \
    return ::json_record::readRecord<Name>(json); \
  }                                               \
  Json Name##ToJson(const Name& entity) {         \
    return ::json_record::writeRecord(entity);    \
  }                                               \
  Name Name::fromJson(const Json& json) {         \
    return Name##FromJson(json);                  \
  }                                               \
  Json Name::toJson() const {                     \
    return Name##ToJson(*this);                   \
  }
