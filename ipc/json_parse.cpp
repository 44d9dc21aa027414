#include "ipc/json_parse.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ipc {
namespace {

using Json = nlohmann::ordered_json;
using Entries = Json::object_t::Container;

// Up to this many keys a plain scan is cheaper than hashing; beyond it the object gets a hash index.
constexpr std::size_t kScanLimit = 16;

// The library's own DOM builder, except for the key look-up.
class OrderedBuilder {
 public:
  explicit OrderedBuilder(Json& root) : _root(root) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return value(v); }
  bool string(std::string& v) { return value(std::move(v)); }
  bool binary(Json::binary_t& v) { return value(std::move(v)); }

  bool start_object(std::size_t) {
    _stack.push_back({value(Json::value_t::object), {}});
    return true;
  }
  bool key(std::string& key) {
    Level& level = _stack.back();
    Entries& entries = static_cast<Entries&>(level.node->get_ref<Json::object_t&>());
    if (level.index) {
      const auto [it, inserted] = level.index->try_emplace(key, entries.size());
      if (!inserted) {
        _slot = &entries[it->second].second;  // a repeated key: first place, last value
        return true;
      }
    } else {
      for (auto& entry : entries) {
        if (entry.first == key) {
          _slot = &entry.second;
          return true;
        }
      }
      if (entries.size() == kScanLimit) {
        level.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        level.index->reserve(kScanLimit * 4);
        for (std::size_t i = 0; i < entries.size(); ++i) level.index->emplace(entries[i].first, i);
        level.index->emplace(key, entries.size());
      }
    }
    entries.emplace_back(std::move(key), nullptr);
    _slot = &entries.back().second;
    return true;
  }
  bool end_object() {
    _stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    _stack.push_back({value(Json::value_t::array), {}});
    return true;
  }
  bool end_array() {
    _stack.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

 private:
  struct Level {
    Json* node;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  // Places a value: the root, the next array element, or the value of the last key.
  template <class V>
  Json* value(V&& v) {
    if (_stack.empty()) {
      _root = Json(std::forward<V>(v));
      return &_root;
    }
    Json* parent = _stack.back().node;
    if (parent->is_array()) {
      auto& array = parent->get_ref<Json::array_t&>();
      array.emplace_back(std::forward<V>(v));
      return &array.back();
    }
    *_slot = Json(std::forward<V>(v));
    return _slot;
  }

  Json& _root;
  std::vector<Level> _stack;
  Json* _slot = nullptr;
};

}  // namespace

Json parseOrderedJson(std::string_view text) {
  Json result;
  OrderedBuilder builder(result);
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  // The library's lexer takes a NUL byte for the end of the input, so "1\0junk" has just read as 1. No JSON
  // text holds that byte (it is no white space, and texts must escape it): the text was not one value.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    throw Json::parse_error::create(101, nul + 1, "syntax error - a NUL byte where the text should end",
                                    nullptr);
  return result;
}

std::optional<Json> tryParseOrderedJson(std::string_view text) {
  try {
    return parseOrderedJson(text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace ipc
