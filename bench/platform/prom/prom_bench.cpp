// Cost of one scrape's exposition: gathering and encoding 3 families of 1000 samples each, and
// compressing the text body.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/prom/compress.h"
#include "platform/prom/encode.h"
#include "platform/prom/registry.h"

namespace prom = hullwatch::platform::prom;

namespace {

// Each Collect sends three samples per index, so every gather carries 3 * kSamples = 3000 samples.
// That is the count each items-processed figure uses.
constexpr int kSamples = 1000;

// Builds its samples on every Collect, as the container collectors do.
class ContainerLikeCollector : public prom::Collector {
 public:
  // Names and ids are built once, here. An id is 64 copies of a letter cycling from 'a' to 'z',
  // followed by the index; for example, i = 27 gives 64 'b's then "27".
  ContainerLikeCollector() {
    for (int i = 0; i < kSamples; ++i) {
      names_.push_back("container-" + std::to_string(i));
      ids_.push_back(std::string(64, static_cast<char>('a' + i % 26)) + std::to_string(i));
    }
  }
  void Describe(const std::function<void(std::shared_ptr<const prom::Desc>)>&) override {}
  // Fresh const metrics are created on every call, so each gather pays for building all 3000. The
  // up value alternates 0 and 1 with i % 2, and memory is 1 MiB plus 4 KiB per index, so i = 2
  // gives 1056768.
  void Collect(prom::Sink& sink) override {
    for (int i = 0; i < kSamples; ++i) {
      sink.Send(*prom::NewConstMetric(up_, prom::ValueType::Gauge, i % 2,
                                      {names_[i], "localbusybox:latest", "running", ids_[i]}));
      sink.Send(
          *prom::NewConstMetric(cpu_, prom::ValueType::Gauge, i * 0.731, {names_[i], ids_[i]}));
      sink.Send(*prom::NewConstMetric(mem_, prom::ValueType::Gauge, 1048576.0 + i * 4096,
                                      {names_[i], ids_[i]}));
    }
  }

 private:
  // Each label value list passed in Collect matches these names in count and order: four labels
  // for up, two for cpu and memory.
  std::shared_ptr<const prom::Desc> up_ = std::make_shared<const prom::Desc>(
      "docker_container_up", "Whether the Docker container is running (1) or not (0)",
      std::vector<std::string>{"name", "image", "state", "id"});
  std::shared_ptr<const prom::Desc> cpu_ = std::make_shared<const prom::Desc>(
      "docker_container_cpu_percent", "CPU usage percentage of the container",
      std::vector<std::string>{"name", "id"});
  std::shared_ptr<const prom::Desc> mem_ =
      std::make_shared<const prom::Desc>("docker_container_memory_bytes", "Memory usage in bytes",
                                         std::vector<std::string>{"name", "id"});
  std::vector<std::string> names_, ids_;
};

// The collector is declared first, so it is constructed before the registry and destroyed after
// it. The collector is therefore still alive whenever the registry holds it.
struct Fixture {
  Fixture() { (void)registry.Register(collector); }
  ContainerLikeCollector collector;
  prom::Registry registry;
};

// Both gathering and encoding are timed on each iteration. body_bytes reports the size of the last
// encoded body.
void GatherAndEncode(benchmark::State& state, prom::Format format) {
  Fixture f;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto gathered = f.registry.Gather();
    std::string body = prom::Encode(gathered.families, format);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 3 * kSamples);
}

void BM_GatherOnly(benchmark::State& state) {
  Fixture f;
  // Times gathering alone, so subtracting this from the combined runs leaves the encoding cost.
  for (auto _ : state) benchmark::DoNotOptimize(f.registry.Gather());
  state.SetItemsProcessed(state.iterations() * 3 * kSamples);
}

void Encode(benchmark::State& state, prom::Format format) {
  Fixture f;
  // Gathering happens once, outside the loop, so only encoding the same families is timed.
  const auto families = f.registry.Gather().families;
  for (auto _ : state) benchmark::DoNotOptimize(prom::Encode(families, format));
  state.SetItemsProcessed(state.iterations() * 3 * kSamples);
}

void BM_EncodeTextOnly(benchmark::State& state) { Encode(state, prom::Format::Text); }
void BM_EncodeProtoDelimitedOnly(benchmark::State& state) {
  Encode(state, prom::Format::ProtoDelimited);
}

void BM_GatherEncodeText(benchmark::State& state) { GatherAndEncode(state, prom::Format::Text); }
void BM_GatherEncodeProtoDelimited(benchmark::State& state) {
  GatherAndEncode(state, prom::Format::ProtoDelimited);
}

// The text body is encoded once; then only the compressor is timed. The in and out counters give
// the size ratio of that one body.
void Compress(benchmark::State& state, std::string (*compress)(std::string_view)) {
  Fixture f;
  const std::string body = prom::EncodeText(f.registry.Gather().families);
  std::size_t out = 0;
  for (auto _ : state) {
    std::string c = compress(body);
    out = c.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["in_bytes"] = static_cast<double>(body.size());
  state.counters["out_bytes"] = static_cast<double>(out);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_GzipText(benchmark::State& state) { Compress(state, prom::GzipCompress); }
void BM_ZstdText(benchmark::State& state) { Compress(state, prom::ZstdCompress); }

}  // namespace

BENCHMARK(BM_GatherEncodeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatherEncodeProtoDelimited)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatherOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeTextOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeProtoDelimitedOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GzipText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZstdText)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
