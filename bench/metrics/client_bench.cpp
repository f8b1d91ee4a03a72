// Requests per second through NativeDockerClient to the fake daemon over its unix socket, with
// 1 and 32 requests in flight (one benchmark thread per request in flight).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "fake_daemon.h"
#include "metrics/docker_client.h"

namespace {

using hullwatch::test_support::FakeDaemon;
using hullwatch::test_support::FakeDaemonOptions;

// All benchmark threads use this state: one daemon, one client, and the id of the daemon's single
// container.
struct Shared {
  std::unique_ptr<FakeDaemon> daemon;
  std::unique_ptr<hullwatch::metrics::DockerClient> client;
  std::string id;
};

Shared& Setup() {
  // The static initializer runs once, even with 32 threads calling Setup at the same time, so they
  // all share one daemon and one client. The object is never deleted and lives until the process
  // exits.
  static Shared* shared = [] {
    auto* s = new Shared;
    FakeDaemonOptions options;
    options.listen_tcp = false;
    s->daemon = std::make_unique<FakeDaemon>(options);
    s->daemon->SetContainers(FakeDaemon::MakeContainers(1));
    // MakeContainers(1) is called a second time only to get the id. This gives the right id only
    // if it produces the same container on each call.
    s->id = FakeDaemon::MakeContainers(1)[0].id;
    ::setenv("DOCKER_HOST", s->daemon->UnixHost().c_str(), 1);
    auto client = hullwatch::metrics::NewNativeDockerClient();
    if (!client) std::abort();
    s->client = std::move(*client);
    return s;
  }();
  return *shared;
}

void BM_ContainerStats(benchmark::State& state) {
  Shared& s = Setup();
  for (auto _ : state) {
    auto r = s.client->ContainerStats({}, s.id, false);
    // On a failed request this thread stops its loop and marks the run as errored, so failures are
    // never timed as successes.
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->Body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContainerStats)->Threads(1)->Threads(32)->UseRealTime()->MinTime(2.0);

void BM_ContainerList(benchmark::State& state) {
  Shared& s = Setup();
  for (auto _ : state) {
    auto r = s.client->ContainerList({}, {.All = true});
    if (r.Err) {
      state.SkipWithError(r.Err->Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.Containers.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContainerList)->Threads(1)->Threads(32)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
