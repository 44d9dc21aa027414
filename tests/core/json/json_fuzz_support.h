#pragma once
// Shared by the JSON fuzz test and the fuzzer.
#include <cmath>

#include "core/generated/json/json_value.h"

// Whether a NaN sits anywhere in `value`; NaN never equals itself, so such values do not round-trip.
inline bool holdsNaN(const Json& value) {
  if (value.is_number_float()) return std::isnan(value.get<double>());
  if (!value.is_structured()) return false;
  for (const Json& child : value)
    if (holdsNaN(child)) return true;
  return false;
}
