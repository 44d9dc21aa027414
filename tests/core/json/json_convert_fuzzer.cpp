// libFuzzer target: any text, parsed as a reply would be, read into every type the converter knows.
// Crashes, sanitizer reports, exceptions other than JsonReadError from a reader, and a record that does not
// read back equal from its own writer output are findings.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/generated/json/json_convert.h"
#include "core/generated/json/json_text.h"
#include "core/model/api_response_entity.h"
#include "json_fuzz_support.h"

namespace {

template <class R>
void readAs(const Json& value) {
  if (const std::optional<R> read = jsonConvert.convert<R>(value)) {
    const Json written = read->toJson();
    const R back = R::fromJson(written);
    if (toJsonText(back.toJson()) != toJsonText(written)) std::abort();
    if (!holdsNaN(written) && !(back == *read)) std::abort();
  }
  try {
    (void)R::fromJson(value);
  } catch (const JsonReadError&) {
  }
  try {
    (void)ApiResponseEntityFromJson<R>(Json{{"code", value}, {"msg", value}, {"data", value}});
    (void)JsonConvert::fromJsonAsT<QList<R>>(value);
  } catch (const JsonReadError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (JsonConvert::setConsoleSink([](const std::string&) {}), true);
  (void)quiet;
  Json value;
  try {
    value = parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const JsonReadError&) {
    return 0;
  }
  convertToEveryScalar(value);
  []<class... R>(const Json& v, TypeList<R...>) { (readAs<R>(v), ...); }(value, RegisteredRecords{});
  return 0;
}
