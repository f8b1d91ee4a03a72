// Decoding a configuration file: a typical one, and one with many keys the records do not have.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/yaml/decode.h"

namespace yaml = hullwatch::platform::yaml;

namespace {

// The log section gets level and max_size through an anchor and a merge key. scrape_uri and
// insecure have no field in the records that Decode builds.
const char kTypical[] =
    "# hullwatch\n"
    "defaults: &defaults\n"
    "  level: info\n"
    "  max_size: 10MB\n"
    "log:\n"
    "  <<: *defaults\n"
    "  log_path: /var/log/exporter.log\n"
    "  max_age: 168h\n"
    "address: 0.0.0.0\n"
    "port: 9100\n"
    "metricsPath: /metrics\n"
    "scrape_uri: http://localhost:9100/metrics\n"
    "insecure: no\n";

// The records are bound to local variables once. Every iteration unmarshals into the same record
// and overwrites those variables.
void Decode(benchmark::State& state, const std::string& text) {
  std::string level, path, size, address, metrics;
  std::chrono::nanoseconds age{};
  int64_t port = 0;
  yaml::Record logging("logger.Config");
  logging.Text("level", &level)
      .Text("log_path", &path)
      .Text("max_size", &size)
      .Duration("max_age", &age);
  yaml::Record record("exporter.Config");
  record.Nested("log", logging)
      .Text("address", &address)
      .Int("port", &port)
      .Text("metricsPath", &metrics);
  for (auto _ : state) {
    auto result = yaml::Unmarshal(text, record);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeTypicalConfig(benchmark::State& state) { Decode(state, kTypical); }

// Appends range(0) lines, each holding a flow list with a map inside. For example, Arg(1000) adds
// "extra0: [1, {a: b}]" through "extra999", and none of these keys matches a record field.
void BM_DecodeManyUnknownKeys(benchmark::State& state) {
  std::string text = kTypical;
  for (int64_t i = 0; i < state.range(0); ++i)
    text += "extra" + std::to_string(i) + ": [1, {a: b}]\n";
  Decode(state, text);
}

}  // namespace

BENCHMARK(BM_DecodeTypicalConfig);
BENCHMARK(BM_DecodeManyUnknownKeys)->Arg(1000)->Arg(10000);
BENCHMARK_MAIN();
