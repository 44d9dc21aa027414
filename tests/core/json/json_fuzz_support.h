#pragma once
// Shared by the JSON fuzz test and the fuzzer.
#include <cmath>

#include <QDateTime>

#include "core/generated/json/json_convert.h"
#include "core/generated/json/json_value.h"

// Whether a NaN sits anywhere in `value`; NaN never equals itself, so such values do not round-trip.
inline bool holdsNaN(const Json& value) {
  if (value.is_number_float()) return std::isnan(value.get<double>());
  if (!value.is_structured()) return false;
  for (const Json& child : value)
    if (holdsNaN(child)) return true;
  return false;
}

// Reads `value` as every scalar type and map the converter knows; none of them may throw or crash.
inline void convertToEveryScalar(const Json& value) {
  (void)jsonConvert.convert<QString>(value);
  (void)jsonConvert.convert<qint64>(value);
  (void)jsonConvert.convert<double>(value);
  (void)jsonConvert.convert<bool>(value);
  (void)jsonConvert.convert<QDateTime>(value);
  (void)jsonConvert.convert<JsonMap>(value);
  (void)jsonConvert.convert<Json>(value);
}
