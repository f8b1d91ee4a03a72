// One whole scrape (metrics registry -> collector registry -> five collectors -> native Docker
// client) against the fake daemon, which runs in a child process so that the CPU time and memory
// measured here are the scraper's alone.
//   BM_ScrapeLatency/N/bound: wall time of one scrape, N running containers, every statistics
//     answer delayed 1 s as a real daemon's is, `bound` statistics requests in flight per routine.
//   BM_ScrapeCost/100: CPU time and peak resident memory per scrape with no delay.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "exporter/registry.h"
#include "fake_daemon.h"
#include "metrics/docker_client.h"
#include "metrics/docker_ps.h"
#include "metrics/plain_log.h"
#include "platform/prom/encode.h"
#include "platform/prom/registry.h"

namespace {

using hullwatch::test_support::FakeDaemon;
using hullwatch::test_support::FakeDaemonOptions;
using hullwatch::test_support::FakeReply;
using hullwatch::test_support::FakeRequest;
namespace metrics = hullwatch::metrics;

// The child holding the fake daemon; told "N delay_ms" per line, answers "ok".
struct DaemonProcess {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;
  std::string host;

  void Configure(int n, int delay_ms) {
    std::fprintf(to, "%d %d\n", n, delay_ms);
    std::fflush(to);
    char line[64];
    if (std::fgets(line, sizeof line, from) == nullptr) std::abort();
  }
};

DaemonProcess* daemon_process = nullptr;

[[noreturn]] void ServeDaemon(int in_fd, int out_fd) {
  FakeDaemonOptions options;
  options.fixtures = false;
  options.listen_tcp = false;
  FakeDaemon daemon(options);
  FILE* in = fdopen(in_fd, "r");
  FILE* out = fdopen(out_fd, "w");
  std::fprintf(out, "%s\n", daemon.UnixHost().c_str());
  std::fflush(out);
  int n = 0, delay_ms = 0;
  while (std::fscanf(in, "%d %d", &n, &delay_ms) == 2) {
    daemon.SetContainers(FakeDaemon::MakeContainers(n));
    // Only statistics wait, as on a real daemon; lists answer at once.
    auto delay = std::chrono::milliseconds(delay_ms);
    daemon.SetHook([delay](const FakeRequest& r) -> std::optional<FakeReply> {
      if (delay.count() > 0 && r.path.ends_with("/stats")) std::this_thread::sleep_for(delay);
      return std::nullopt;
    });
    std::fprintf(out, "ok\n");
    std::fflush(out);
  }
  std::_Exit(0);
}

// Forked before any thread exists.
void StartDaemonProcess() {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    ServeDaemon(down[0], up[1]);
  }
  close(down[0]);
  close(up[1]);
  daemon_process = new DaemonProcess{pid, fdopen(down[1], "w"), fdopen(up[0], "r"), ""};
  char line[512];
  if (std::fgets(line, sizeof line, daemon_process->from) == nullptr) std::abort();
  daemon_process->host = line;
  daemon_process->host.pop_back();
}

class Chain {
 public:
  explicit Chain(std::size_t bound) {
    setenv("DOCKER_HOST", daemon_process->host.c_str(), 1);
    auto native = metrics::NewNativeDockerClient();
    if (!native) std::abort();
    client_ = std::move(*native);
    collectors_ = metrics::NewContainerCollectors(*client_, bound);
    for (auto& c : collectors_) registry_->Register(c.get());
    (void)library_.Register(*registry_);
  }
  std::size_t Scrape() {
    auto gathered = library_.Gather();
    return hullwatch::platform::prom::EncodeText(gathered.families).size();
  }

 private:
  std::unique_ptr<metrics::DockerClient> client_;
  std::vector<std::unique_ptr<metrics::DockerContainer>> collectors_;
  std::unique_ptr<hullwatch::exporter::Registry> registry_ = hullwatch::exporter::NewRegistry();
  hullwatch::platform::prom::Registry library_;
};

void BM_ScrapeLatency(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  daemon_process->Configure(n, 1000);
  Chain chain(static_cast<std::size_t>(state.range(1)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = chain.Scrape();
  state.counters["containers"] = n;
  state.counters["exposition_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeLatency)
    ->Args({1, metrics::kMaxStatsInFlight})
    ->Args({10, metrics::kMaxStatsInFlight})
    ->Args({100, metrics::kMaxStatsInFlight})
    ->Args({500, metrics::kMaxStatsInFlight})
    ->Args({1000, metrics::kMaxStatsInFlight})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// VmHWM or VmRSS of this process, in KiB.
long StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  long v = 0;
  while (in >> k) {
    if (k == key + ":") {
      in >> v;
      return v;
    }
    in.ignore(256, '\n');
  }
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ScrapeCost(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  daemon_process->Configure(n, 0);
  Chain chain(metrics::kMaxStatsInFlight);
  chain.Scrape();  // connections and negotiation out of the way
  double cpu = 0;
  long peak = 0, before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before = StatusKiB("VmRSS");
    ResetPeak();
    double c0 = CpuSeconds();
    state.ResumeTiming();
    chain.Scrape();
    state.PauseTiming();
    cpu += CpuSeconds() - c0;
    peak = std::max(peak, StatusKiB("VmHWM"));
    state.ResumeTiming();
  }
  state.counters["cpu_ms_per_scrape"] = cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
}
BENCHMARK(BM_ScrapeCost)->Arg(100)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  StartDaemonProcess();
  // The collectors' plain log would only repeat benchmark noise.
  metrics::SetPlainLogWriter([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fclose(daemon_process->to);  // the child ends on end of input
  waitpid(daemon_process->pid, nullptr, 0);
  return 0;
}
