// Parsing a command line with the exporter's seven options, and writing the help.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/flags/parser.h"

namespace flags = hullwatch::platform::flags;

namespace {

// Declares six options plus the letter 'h' for help. Each benchmark calls this on its own fresh
// parser, so both measure the same option set.
void Register(flags::Parser& p) {
  p.String("scrape_uri", "Scrape URI", 's');
  p.Bool("insecure", "Ignore server certificate if using https, Default: false.");
  p.String("config", "Configuration file", 'c', "/etc/quill-exporter/hullwatch.yaml");
  p.SetLetter("help", 'h');
  p.Duration("rate_limit_interval", "rate limit interval", '\0', "1s");
  p.Int("rate_limit_size", "rate limit size", '\0', "100");
  p.Bool("use_ratelimit", "use rate limit");
}

// Registration happens once, outside the loop, so each iteration times only Parse. The eight words
// cover short letters with separate values, a bare bool, and long forms written with "=".
void BM_ParseCommandLine(benchmark::State& state) {
  flags::Parser p;
  Register(p);
  const std::vector<std::string> argv{"/usr/bin/hullwatch",
                                      "-c",
                                      "/etc/hw.yaml",
                                      "--use_ratelimit",
                                      "-s",
                                      "http://localhost:9100/m",
                                      "--rate_limit_size=50",
                                      "--rate_limit_interval=500ms"};
  for (auto _ : state) {
    auto outcome = p.Parse(argv, 80);
    benchmark::DoNotOptimize(outcome);
  }
}

// Parsing just "-h" measures the path that produces the help text instead of a normal set of
// values.
void BM_Help(benchmark::State& state) {
  flags::Parser p;
  Register(p);
  for (auto _ : state) {
    auto outcome = p.Parse({"/usr/bin/hullwatch", "-h"}, 80);
    benchmark::DoNotOptimize(outcome);
  }
}

}  // namespace

BENCHMARK(BM_ParseCommandLine);
BENCHMARK(BM_Help);
BENCHMARK_MAIN();
