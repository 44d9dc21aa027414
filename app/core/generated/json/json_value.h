#pragma once
// The JSON value type of the app: keeps key order and tells integers from floating-point numbers.
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
