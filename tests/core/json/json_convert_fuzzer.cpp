// libFuzzer target: any text, parsed as a reply would be, read into every type the converter knows.
// Crashes, sanitizer reports, exceptions other than JsonReadError from a reader, a record that does not
// read back equal from its own writer output, and text that the fast parser reads otherwise than the exact
// one (other values or number kinds, or text that is no JSON at all) are findings.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/generated/json/json_convert.h"
#include "core/generated/json/json_dom_reader.h"
#include "core/generated/json/json_text.h"
#include "core/model/api_response_entity.h"
#include "json_fuzz_support.h"
#include "support/json_kinds.h"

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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<json_dom::Document> fast = json_dom::parseReplyDom(text);
  Json value;
  try {
    value = parseJsonText(text);
  } catch (const JsonReadError&) {
    if (fast) std::abort();
    return 0;
  }
  if (fast) {
    try {
      if (withKinds(json_dom::toJson(fast->root)) != withKinds(value)) std::abort();
    } catch (const JsonReadError&) {  // nested deeper than the converter takes
    }
  }
  convertToEveryScalar(value);
  []<class... R>(const Json& v, TypeList<R...>) { (readAs<R>(v), ...); }(value, RegisteredRecords{});
  return 0;
}
