// Decoding time of the daemon's answers: a list of 1000 containers and one statistics object.

#include <benchmark/benchmark.h>

#include "fake_daemon.h"
#include "metrics/docker_client.h"

namespace {

using hullwatch::test_support::FakeDaemon;
using hullwatch::test_support::ReadFixtureBody;

// A list answer of `n` containers, each entry as long as a real daemon's.
std::string ListBody(int n) {
  const auto fixtures = FakeDaemon::FixtureContainers();
  std::string body = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) body += ',';
    body += fixtures[static_cast<std::size_t>(i) % fixtures.size()].list_entry;
  }
  return body + "]\n";
}

void BM_DecodeContainerList1000(benchmark::State& state) {
  const std::string body = ListBody(1000);
  for (auto _ : state) {
    auto r = hullwatch::metrics::DecodeContainerList(body);
    if (r.Err || r.Containers.size() != 1000) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeContainerList1000)->Unit(benchmark::kMicrosecond);

void BM_DecodeStats(benchmark::State& state) {
  const std::string body = ReadFixtureBody("docker-stats-run1.json");
  for (auto _ : state) {
    auto r = hullwatch::metrics::DecodeStats(body);
    if (!r) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeStats);

}  // namespace

BENCHMARK_MAIN();
