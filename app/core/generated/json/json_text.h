#pragma once
// JSON text in and out for service replies, request bodies and stored records.
#include <string>
#include <string_view>

#include "core/generated/json/json_record.h"
#include "core/generated/json/json_value.h"

// Parses JSON text. Throws JsonReadError when the text is not JSON or nests deeper than 512 levels: the
// JSON library copies nested values recursively when an object grows, so deeper input could overflow the
// stack while parsing.
Json parseJsonText(std::string_view text);

// Compact JSON text (no blanks), keys in their order; invalid UTF-8 in texts is replaced, never thrown.
std::string toJsonText(const Json& json);
