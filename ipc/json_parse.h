#pragma once
// Parsing JSON text into the key-ordered JSON type in linear time. The type's own parser inserts every key
// with a search through the keys before it, so one object of n keys costs n² (100,000 keys: seconds); this
// parser looks keys up through a hash index once an object is large. The result is the same value the
// type's own parser gives: keys in their first order, a repeated key keeps its first place and takes its
// last value, and numbers, texts and errors (same exceptions, same messages) as the library reads them.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace ipc {

// Throws nlohmann::ordered_json::parse_error (or out_of_range) exactly where
// nlohmann::ordered_json::parse would, and also where that parser stops early at a NUL byte and reads
// only the text before it. Check the nesting first (json_depth.h) for text from outside.
nlohmann::ordered_json parseOrderedJson(std::string_view text);

// As above, without exceptions: nothing when the text is not JSON.
std::optional<nlohmann::ordered_json> tryParseOrderedJson(std::string_view text);

}  // namespace ipc
