#include "core/generated/json/json_text.h"

#include "core/generated/json/json_convert.h"
#include "ipc/json_depth.h"
#include "ipc/json_parse.h"

Json parseJsonText(std::string_view text) {
  if (ipc::jsonTextNestsDeeperThan(text, json_convert_detail::kMaxNesting))
    throw JsonReadError("JSON text nests deeper than " + std::to_string(json_convert_detail::kMaxNesting) +
                        " levels");
  try {
    return ipc::parseOrderedJson(text);
  } catch (const Json::exception& e) {
    throw JsonReadError(e.what());
  }
}

std::string toJsonText(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}
