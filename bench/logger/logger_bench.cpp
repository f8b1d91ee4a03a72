// Lines per second through the process logger into the rotating log file, from one thread and
// from eight, and the cost of a call below the threshold.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "formatter/formatter.h"
#include "logger/filerotator.h"
#include "logger/logger.h"
#include "platform/log/log.h"
#include "platform/log/text_formatter.h"

namespace hullwatch::logger {
namespace {

using namespace platform::log;

// Each iteration formats and writes one line at info level. Main installs the rotating file as the
// output with threshold "info", so every line reaches the file. In the eight-thread run, all
// threads call the same process logger.
void BM_LinesIntoRotatingFile(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    Infof("Server is running on %s (scrape %d)", "0.0.0.0:9150", ++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinesIntoRotatingFile)->Threads(1)->Threads(8)->UseRealTime();

// Debugf is below the "info" threshold that main sets, so this measures a call that is filtered
// out. Its arguments, including ++i, are still evaluated on every call.
void BM_FilteredDebug(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    Debugf("ratelimit: %d tokens left of %s", ++i, "10");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredDebug)->Threads(1)->Threads(8)->UseRealTime();

// Both formatter benchmarks start from this entry. It has a string field, a path, an error field
// and a caller, so the formatters handle several kinds of value.
Entry SampleEntry() {
  Entry e;
  e.time = std::chrono::system_clock::now();
  e.message = "Failed to get container stats";
  e.fields = {{"method", std::string("GET")},
              {"path", std::string("/healthz")},
              {"error", Error("Cannot connect to the Docker daemon")}};
  e.caller = Caller{"/work/main/src/server/health.cpp", 42};
  return e;
}

void BM_TemplateFormat(benchmark::State& state) {
  formatter::Formatter f;
  Entry e = SampleEntry();
  for (auto _ : state) benchmark::DoNotOptimize(f.Format(e));
}
BENCHMARK(BM_TemplateFormat);

void BM_ConsoleFormat(benchmark::State& state) {
  TextFormatter f(true, false);
  Entry e = SampleEntry();
  // Clearing the caller means the console formatter works on an entry without that field, unlike
  // the template benchmark.
  e.caller.reset();
  for (auto _ : state) benchmark::DoNotOptimize(f.Format(e));
}
BENCHMARK(BM_ConsoleFormat);

}  // namespace
}  // namespace hullwatch::logger

int main(int argc, char** argv) {
  using namespace hullwatch::logger;
  using namespace hullwatch::platform::log;
  benchmark::Initialize(&argc, argv);
  // mkdtemp replaces the XXXXXX in place, so afterwards tmpl names the created directory. That
  // name is used both for the log path and for the removal at the end.
  char tmpl[] = "/tmp/hw_logger_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  // The default limits of the program: 10MB and a day.
  auto rotator =
      NewFileRotator(std::string(tmpl) + "/hullwatch.log", 10'000'000, std::chrono::hours(24));
  // Init needs the rotator to exist already and must run before any benchmark logs.
  Init(rotator.get(), "info");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The rotator is detached here, before it is destroyed when main returns and before its
  // directory is removed.
  SetOutput(nullptr);
  std::filesystem::remove_all(tmpl);
  return 0;
}
