#include "core/generated/json/json_dom_reader.h"

#include <unordered_map>
#include <vector>

namespace json_dom {
namespace {

// Texts up to this size reuse one parser per thread; larger ones get their own, so that one huge reply
// does not leave its buffers behind for the rest of the run.
constexpr std::size_t kReusedCapacity = 4 << 20;
// Up to this many keys a plain scan finds a repeated key faster than a hash index.
constexpr std::size_t kScanLimit = 16;

thread_local std::unique_ptr<simdjson::dom::parser> t_reused;

// Whether the text may hold the integer -0: the fast parser gives it as a plain 0, so its sign, which makes
// it a signed integer in the JSON type, is lost. "-0" inside a text also counts; it only costs the exact
// path.
bool mayHoldNegativeZero(std::string_view text) {
  for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    const char next = at + 2 < text.size() ? text[at + 2] : ' ';
    if (next != '.' && next != 'e' && next != 'E' && (next < '0' || next > '9')) return true;
  }
  return false;
}

Json copyOf(Element element, std::size_t depth) {
  using simdjson::dom::element_type;
  const element_type type = element.type();
  if ((type == element_type::ARRAY || type == element_type::OBJECT) &&
      depth > json_convert_detail::kMaxNesting)
    json_convert_detail::throwTooDeep();
  switch (type) {
    case element_type::ARRAY: {
      Json array = Json::array();
      auto& items = array.get_ref<Json::array_t&>();
      for (Element item : detail::arrayOf(element)) items.push_back(copyOf(item, depth + 1));
      return array;
    }
    case element_type::OBJECT: {
      Json object = Json::object();
      auto& entries = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
      // The entries' keys as the document holds them, in the entries' order. Scans and the index look
      // only at these: they stay where they are for the document's life, while the entries' own key
      // texts move whenever the entries grow.
      std::vector<std::string_view> keys;
      std::unordered_map<std::string_view, std::size_t> index;
      for (const simdjson::dom::key_value_pair entry : detail::objectOf(element)) {
        // A repeated key keeps its first place and takes its last value, as the JSON type's parser does.
        std::size_t at = keys.size();
        if (keys.size() <= kScanLimit) {
          for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == entry.key) {
              at = i;
              break;
            }
        } else {
          if (index.empty())
            for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], i);
          if (const auto it = index.find(entry.key); it != index.end()) at = it->second;
        }
        Json value = copyOf(entry.value, depth + 1);
        if (at < keys.size()) {
          entries[at].second = std::move(value);
        } else {
          entries.emplace_back(std::string(entry.key), std::move(value));
          keys.push_back(entry.key);
          if (!index.empty()) index.emplace(entry.key, at);
        }
      }
      return object;
    }
    case element_type::INT64: {
      const std::int64_t v = detail::scalarOf<std::int64_t>(element);
      // The JSON type's parser gives non-negative integers as unsigned.
      if (v >= 0) return Json(static_cast<std::uint64_t>(v));
      return Json(v);
    }
    case element_type::UINT64:
      return Json(detail::scalarOf<std::uint64_t>(element));
    case element_type::DOUBLE:
      return Json(detail::scalarOf<double>(element));
    case element_type::STRING:
      return Json(std::string(detail::scalarOf<std::string_view>(element)));
    case element_type::BOOL:
      return Json(detail::scalarOf<bool>(element));
    case element_type::NULL_VALUE:
      return Json(nullptr);
  }
  return Json(nullptr);
}

}  // namespace

Document::~Document() {
  if (parser && parser->capacity() <= kReusedCapacity) t_reused = std::move(parser);
}

std::optional<Document> parseReplyDom(std::string_view text) {
  if (mayHoldNegativeZero(text)) return std::nullopt;
  auto& reused = t_reused;
  std::unique_ptr<simdjson::dom::parser> parser;
  if (text.size() <= kReusedCapacity && reused) parser = std::move(reused);
  if (!parser) {
    parser = std::make_unique<simdjson::dom::parser>();
    // Never deeper than the converter allows: the fast parser refuses objects at 512 levels already,
    // which then take the exact path and its own check.
    if (parser->allocate(std::max<std::size_t>(text.size(), 4096), json_convert_detail::kMaxNesting) !=
        simdjson::SUCCESS)
      return std::nullopt;
  }
  Document doc;
  simdjson::dom::element root;
  const simdjson::error_code error = parser->parse(text.data(), text.size()).get(root);
  if (error != simdjson::SUCCESS) {
    if (text.size() <= kReusedCapacity) reused = std::move(parser);
    return std::nullopt;
  }
  doc.parser = std::move(parser);
  doc.root = root;
  return doc;
}

Json toJson(Element element) {
  return copyOf(element, 1);
}

Json typeStandIn(Element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY:
      return Json::array();
    case element_type::OBJECT:
      return Json::object();
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return Json(0);
    case element_type::STRING:
      return Json("");
    case element_type::BOOL:
      return Json(false);
    case element_type::NULL_VALUE:
      break;
  }
  return Json(nullptr);
}

}  // namespace json_dom
