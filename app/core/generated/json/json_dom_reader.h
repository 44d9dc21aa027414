#pragma once
// Reading replies straight from a fast parser's tree (simdjson's DOM), without first copying the text into
// the key-ordered JSON type: the same results as parseJsonText followed by the converter, at a fraction of
// the cost (the area list of a few thousand nodes in about a millisecond).
//
// Every rule of the converter holds here exactly as in json_convert.h, because only the common cases are
// taken directly (a value that already has the wanted type, an object read by a record's reader); every
// other value is copied into a Json value first and handed to the converter itself. A key that appears
// twice counts with its last value, as in the JSON type. Text that the fast parser refuses (not JSON,
// numbers beyond 64 bits or the double range, a byte-order mark, objects nested 512 deep), and text that
// holds the integer -0 (a signed integer in the JSON type, a plain 0 in the fast parser's tree), is not
// read here at all: parseReplyDom gives nothing and the caller takes the exact path (parseJsonText).
#include <simdjson.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/generated/json/json_convert.h"
#include "core/model/api_response_entity.h"

namespace json_dom {

using Element = simdjson::dom::element;

// A parsed document; elements point into it, so it must outlive them.
struct Document {
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  // Leaves a parser of ordinary size to the next parse on this thread.
  ~Document();

  std::unique_ptr<simdjson::dom::parser> parser;
  Element root;
};

// The text's tree, or nothing when the fast parser refuses the text (see above).
std::optional<Document> parseReplyDom(std::string_view text);

// The element as the JSON type would hold it (unsigned for non-negative integers, repeated keys at their
// first place with their last value). Throws JsonReadError for a value nested deeper than the converter
// allows.
Json toJson(Element element);
// A value of the same JSON type as the element, for type names in messages.
Json typeStandIn(Element element);

template <class T>
std::optional<T> convert(Element value);
template <JsonRecord R>
R readRecord(Element json);
template <class M>
std::optional<M> fromJsonAsT(Element json);
template <class T>
ApiResponseEntity<T> readEnvelope(Element json);

namespace detail {

// The parts of an element whose type was checked before.
inline simdjson::dom::object objectOf(Element element) {
  simdjson::dom::object object;
  [[maybe_unused]] const simdjson::error_code error = element.get_object().get(object);
  return object;
}
inline simdjson::dom::array arrayOf(Element element) {
  simdjson::dom::array array;
  [[maybe_unused]] const simdjson::error_code error = element.get_array().get(array);
  return array;
}
template <class S>
S scalarOf(Element element) {
  S value{};
  [[maybe_unused]] const simdjson::error_code error = element.get<S>().get(value);
  return value;
}

template <class R>
constexpr auto fieldKeys() {
  return std::apply(
      [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
      R::jsonFields());
}

template <class R, class T>
void readField(R& record, const json_record::Field<R, T>& field, const Element* value) {
  if (value == nullptr || value->is_null()) return;  // absent or null: the field keeps its value
  if constexpr (json_convert_detail::IsQList<T>::value) {
    using ElementType = typename json_convert_detail::IsQList<T>::Element;
    if (!value->is_array())
      throw JsonReadError(std::string(R::typeName) + "." + std::string(field.key) + " is not a list but " +
                          typeStandIn(*value).type_name());
    const simdjson::dom::array array = detail::arrayOf(*value);
    T list;
    list.reserve(static_cast<qsizetype>(array.size()));
    for (Element element : array) {
      auto converted = convert<ElementType>(element);
      if (!converted)
        throw JsonReadError(std::string(R::typeName) + "." + std::string(field.key) +
                            " holds an element that cannot be read as " + jsonTypeName<ElementType>());
      list.append(std::move(*converted));
    }
    record.*(field.member) = std::move(list);
  } else {
    if (auto converted = convert<T>(*value)) record.*(field.member) = std::move(*converted);
  }
}

template <class M, class X>
bool readListAs(const simdjson::dom::array& list, std::optional<M>& result) {
  if constexpr (std::is_same_v<M, QList<X>>) {
    M records;
    records.reserve(static_cast<qsizetype>(list.size()));
    for (Element element : list) records.append(readRecord<X>(element));
    result = std::move(records);
    return true;
  } else {
    return false;
  }
}

template <class M, class... X>
bool readListAsFirstMatch(const simdjson::dom::array& list, std::optional<M>& result, TypeList<X...>) {
  return (readListAs<M, X>(list, result) || ...);  // first match in registry order
}

}  // namespace detail

template <class T>
std::optional<T> convert(Element value) {
  using simdjson::dom::element_type;
  // The common cases first: the value already has the type (a text for a text; an integer within the
  // 64-bit range for an integer), or is an object for a record.
  if constexpr (std::is_same_v<T, QString>) {
    std::string_view s;
    if (value.get_string().get(s) == simdjson::SUCCESS)
      return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  } else if constexpr (std::is_same_v<T, qint64>) {
    std::int64_t v = 0;
    if (value.get_int64().get(v) == simdjson::SUCCESS) return static_cast<qint64>(v);
  }
  const element_type type = value.type();
  if (type == element_type::NULL_VALUE) return std::nullopt;
  if constexpr (std::is_same_v<T, double>) {
    if (type == element_type::DOUBLE) return detail::scalarOf<double>(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (type == element_type::BOOL) return detail::scalarOf<bool>(value);
  } else if constexpr (isRegisteredRecord<T>()) {
    if (type == element_type::OBJECT) {
      try {
        return readRecord<T>(value);
      } catch (const std::exception& e) {
        json_convert_detail::reportAsTFailure(jsonTypeName<T>(), e.what());
      } catch (...) {
        json_convert_detail::reportAsTFailure(jsonTypeName<T>(), "unknown error");
      }
      return std::nullopt;
    }
  }
  // Everything else by the converter itself, on a copy.
  Json copy;
  try {
    copy = toJson(value);
  } catch (const std::exception& e) {
    json_convert_detail::reportAsTFailure(jsonTypeName<T>(), e.what());
    return std::nullopt;
  }
  return jsonConvert.convert<T>(copy);
}

template <JsonRecord R>
R readRecord(Element json) {
  if (!json.is_object()) json_convert_detail::throwNotObject(std::string(R::typeName), typeStandIn(json));
  static constexpr auto keys = detail::fieldKeys<R>();
  constexpr std::size_t count = keys.size();
  // One pass over the object: each key of the table gets its (last) value.
  std::array<Element, count> values{};
  std::array<bool, count> present{};
  std::size_t hint = 0;
  for (const simdjson::dom::key_value_pair entry : detail::objectOf(json)) {
    // Objects usually arrive with their keys in table order: try the entry after the previous hit first.
    std::size_t at = count;
    if (hint < count && keys[hint] == entry.key) {
      at = hint;
    } else {
      for (std::size_t i = 0; i < count; ++i)
        if (keys[i] == entry.key) {
          at = i;
          break;
        }
    }
    if (at == count) continue;
    values[at] = entry.value;
    present[at] = true;
    hint = at + 1;
  }
  R record;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    const auto fields = R::jsonFields();
    (detail::readField(record, std::get<I>(fields), present[I] ? &values[I] : nullptr), ...);
  }
  (std::make_index_sequence<count>{});
  return record;
}

template <class M>
std::optional<M> fromJsonAsT(Element json) {
  if constexpr (std::is_same_v<M, Json>) {
    return convert<Json>(json);
  } else {
    if (json.is_array()) {
      const simdjson::dom::array list = detail::arrayOf(json);
      for (Element element : list)
        if (!element.is_object())
          throw JsonReadError(std::string("list element is not a JSON object but ") +
                              typeStandIn(element).type_name());
      std::optional<M> result;
      if (!detail::readListAsFirstMatch(list, result, RegisteredRecords{}))
        json_convert_detail::printConsoleLine(jsonTypeName<M>() + " not found");
      return result;
    }
    return convert<M>(json);
  }
}

template <class T>
ApiResponseEntity<T> readEnvelope(Element json) {
  if (!json.is_object())
    throw JsonReadError(std::string("reply envelope is not a JSON object but ") +
                        typeStandIn(json).type_name());
  std::optional<Element> code, msg, data;
  for (const simdjson::dom::key_value_pair entry : detail::objectOf(json)) {
    if (entry.key == "code")
      code = entry.value;
    else if (entry.key == "msg")
      msg = entry.value;
    else if (entry.key == "data")
      data = entry.value;
  }
  ApiResponseEntity<T> entity;
  if (code)
    if (auto c = convert<qint64>(*code)) entity.code = *c;
  if (msg)
    if (auto m = convert<QString>(*msg)) entity.msg = std::move(*m);
  if (data) {
    if (data->is_array()) {
      entity.data = fromJsonAsT<T>(*data);
    } else if (auto payload = convert<T>(*data)) {
      entity.data = std::move(*payload);
    }
  }
  return entity;
}

}  // namespace json_dom
