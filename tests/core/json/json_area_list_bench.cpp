// Reading an area-list reply of about 1 MB (20 areas, 5,000 nodes) from text into records, and writing it
// back to text. Each step is also measured alone to show where the time goes.
#include <benchmark/benchmark.h>

#include "core/generated/json/json_convert.h"
#include "core/generated/json/json_dom_reader.h"
#include "core/generated/json/json_text.h"
#include "core/model/api_response_entity.h"

namespace {

std::string areaListReply() {
  Json areas = Json::object();
  int nodeId = 1;
  for (const char* kind : {"games", "videos"}) {
    Json list = Json::array();
    for (int a = 0; a < 10; ++a) {
      Json nodes = Json::array();
      for (int n = 0; n < 250; ++n, ++nodeId) {
        Json node = Json::object();
        node["nodeId"] = nodeId;
        node["nodeName"] = "香港 HK-" + std::to_string(nodeId) + " 游戏专线";
        node["nodeIP"] = "203.0." + std::to_string(nodeId / 250) + "." + std::to_string(nodeId % 250);
        node["nodePort"] = 443;
        node["pingPort"] = 8899;
        node["vipLevel"] = nodeId % 2;
        node["nodeType"] = kind[0] == 'g' ? 1 : 0;
        node["nodeStatus"] = nodeId % 4;
        node["vendorType"] = 2;
        node["weight"] = nodeId % 10;
        node["mill"] = nodeId % 300;
        nodes.push_back(std::move(node));
      }
      Json area = Json::object();
      area["areaId"] = a;
      area["areaName"] = std::string("亚洲区域 ") + kind + " " + std::to_string(a);
      area["areaIconUrl"] = "https://cdn.example.test/icons/area-" + std::to_string(a) + ".png";
      area["nodes"] = std::move(nodes);
      list.push_back(std::move(area));
    }
    areas[kind] = std::move(list);
  }
  Json reply = Json::object();
  reply["code"] = 0;
  reply["msg"] = "success";
  reply["data"] = std::move(areas);
  return reply.dump();
}

const std::string& replyText() {
  static const std::string text = areaListReply();
  return text;
}

ResultAreaEntity readAreas(const std::string& text) {
  return *ApiResponseEntityFromJson<ResultAreaEntity>(parseJsonText(text)).data;
}

// Text to records the way the HTTP client reads a reply: straight from the fast parser's tree.
void BM_TextToRecords(benchmark::State& state) {
  const std::string& text = replyText();
  for (auto _ : state) {
    auto doc = json_dom::parseReplyDom(text);
    auto reply = json_dom::readEnvelope<ResultAreaEntity>(doc->root);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["nodes"] = 5000;
}

// One object of n keys (a reply nobody expects, but one that must not freeze the window).
void BM_ParseManyKeys(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  std::string text = "{";
  for (int i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  for (auto _ : state) {
    Json json = parseJsonText(text);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Text in, records, text out.
void BM_AreaListRoundTrip(benchmark::State& state) {
  const std::string& text = replyText();
  for (auto _ : state) {
    const ResultAreaEntity areas = readAreas(text);
    std::string out = toJsonText(areas.toJson());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["nodes"] = 5000;
}

void BM_ParseText(benchmark::State& state) {
  const std::string& text = replyText();
  for (auto _ : state) {
    Json json = parseJsonText(text);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = replyText();
  const Json json = parseJsonText(text);
  for (auto _ : state) {
    auto reply = ApiResponseEntityFromJson<ResultAreaEntity>(json);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteRecords(benchmark::State& state) {
  const std::string& text = replyText();
  const ResultAreaEntity areas = readAreas(text);
  for (auto _ : state) {
    Json json = areas.toJson();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DumpText(benchmark::State& state) {
  const std::string& text = replyText();
  const Json json = readAreas(text).toJson();
  for (auto _ : state) {
    std::string out = toJsonText(json);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_TextToRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManyKeys)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaListRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
