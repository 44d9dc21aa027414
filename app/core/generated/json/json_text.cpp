#include "core/generated/json/json_text.h"

#include "core/generated/json/json_convert.h"

namespace {

// Bracket depth outside of strings; a linear scan, far cheaper than the parse itself.
bool textNestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Json parseJsonText(std::string_view text) {
  if (textNestsDeeperThan(text, json_convert_detail::kMaxNesting))
    throw JsonReadError("JSON text nests deeper than " + std::to_string(json_convert_detail::kMaxNesting) +
                        " levels");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw JsonReadError(e.what());
  }
}

std::string toJsonText(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}
