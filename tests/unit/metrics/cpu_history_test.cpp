// CPU percent when the daemon sends no previous sample: the collector's own memory of the last
// scrape stands in for it.

#include "metrics/cpu_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metrics/docker_ps.h"

namespace hullwatch::metrics {
namespace {

// Builds a sample whose previous values default to zero, the shape of an answer that carries no
// previous sample; it has two online CPUs unless told otherwise.
StatsJSON Stats(uint64_t total, uint64_t system, uint64_t pre_total = 0, uint64_t pre_system = 0,
                uint32_t cpus = 2) {
  StatsJSON s;
  s.CPUStats.CPUUsage.TotalUsage = total;
  s.CPUStats.SystemUsage = system;
  s.CPUStats.OnlineCPUs = cpus;
  s.PreCPUStats.CPUUsage.TotalUsage = pre_total;
  s.PreCPUStats.SystemUsage = pre_system;
  return s;
}

TEST(CpuHistory, AnswersOverScrapes) {
  struct Step {
    std::string id;
    StatsJSON stats;
    uint64_t now;  // when the answer arrived, ns
    std::optional<double> want;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Both IDs are 64 characters long, the length of a full container ID, and they differ from the
  // first character on.
  const std::string a = "aaaa" + std::string(60, '1'), b = "bbbb" + std::string(60, '2');
  // Worked values: docker 2e9-1e9 of CPU over 9e9-1e9 of system is 0.125, times 2 CPUs gives 25 %.
  // Podman 12e9-11e9 of CPU over 6e9-5e9 ns gives 100 %, and 2e9 over 1e9 gives 200 %, so the CPU
  // count divides nothing. In the restart case 100 after 9'000 gives 0, then 600 after 100 over
  // 500 ns gives 100, so the low sample replaced the old one.
  const Case cases[] = {
      {"docker: previous sample in the answer, computed as it stands, every time",
       {{a, Stats(2'000'000'000, 9'000'000'000, 1'000'000'000, 1'000'000'000), 1, 25.0},
        {a, Stats(2'000'000'000, 9'000'000'000, 1'000'000'000, 1'000'000'000), 2, 25.0}}},
      {"docker: not running, no system usage at all, as before",
       {{a, Stats(0, 0), 1, 0.0}, {a, Stats(0, 0), 2, 0.0}}},
      {"podman: first scrape no sample, second CPU time over the time between the answers",
       {{a, Stats(11'000'000'000, 600'000'000'000), 5'000'000'000, std::nullopt},
        // 1 s of CPU in 1 s: one whole CPU, whatever podman's system usage says.
        {a, Stats(12'000'000'000, 600'500'000'000), 6'000'000'000, 100.0},
        {a, Stats(12'500'000'000, 601'000'000'000), 7'000'000'000, 50.0},
        {a, Stats(14'500'000'000, 601'500'000'000), 8'000'000'000, 200.0}}},
      {"podman: containers are kept apart by full ID",
       {{a, Stats(1'000, 1'000), 1'000, std::nullopt},
        {b, Stats(5'000, 1'000), 1'000, std::nullopt},
        {a, Stats(1'500, 2'000), 1'500, 100.0},
        {b, Stats(5'250, 2'000), 1'500, 50.0}}},
      {"podman: a second scrape at the same moment gets nothing and keeps the older sample",
       {{a, Stats(1'000, 1'000), 1'000, std::nullopt},
        {a, Stats(1'000, 1'000), 1'000, std::nullopt},
        {a, Stats(1'500, 2'000), 1'500, 100.0}}},
      {"podman: a restarted container (counter back to low) is not a huge figure",
       {{a, Stats(9'000, 1'000), 1'000, std::nullopt},
        {a, Stats(100, 2'000), 2'000, 0.0},
        {a, Stats(600, 3'000), 2'500, 100.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh history per case, so samples from one case never reach the next.
    CpuHistory history;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(history.Percent(c.steps[i].id, c.steps[i].stats, c.steps[i].now), c.steps[i].want);
    }
  }
}

TEST(CpuHistory, ContainerThatLeftTheListIsForgotten) {
  CpuHistory history;
  const std::string a = "a", b = "b";
  EXPECT_EQ(history.Percent(a, Stats(1'000, 1'000), 1'000), std::nullopt);
  EXPECT_EQ(history.Percent(b, Stats(1'000, 1'000), 1'000), std::nullopt);
  EXPECT_EQ(history.Size(), 2u);
  // Retain keeps only listed IDs that are already known: a is dropped and never-seen is not added,
  // so the size goes from 2 to 1.
  history.Retain({b, "never-seen"});
  EXPECT_EQ(history.Size(), 1u);
  // a starts over: its old sample must not be used.
  EXPECT_EQ(history.Percent(a, Stats(1'500, 2'000), 1'500), std::nullopt);
  // b still pairs with its first sample: 500 of CPU over 500 ns is 100 %.
  EXPECT_EQ(history.Percent(b, Stats(1'500, 2'000), 1'500), 100.0);
  history.Retain({});
  EXPECT_EQ(history.Size(), 0u);
}

TEST(CpuHistory, ConcurrentScrapesNeitherRaceNorLoseTheSample) {
  CpuHistory history;
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // now = i * 4 + t + 1 is unique across threads (t=3, i=1 gives 8 and t=0, i=2 gives 9), so no
    // two calls share a moment and every pairing has the same ratio.
    threads.emplace_back([&, t] {
      for (int i = 1; i <= kRounds; ++i) {
        // Time grows per call and CPU time with it: 100 % when paired.
        const uint64_t now = static_cast<uint64_t>(i) * kThreads + t + 1;
        auto v = history.Percent("x", Stats(now * 1000, now * 2000), now * 1000);
        // 0: an older sample came in after a newer one.
        if (v) {
          EXPECT_TRUE(*v == 100.0 || *v == 0.0) << *v;
        }
        // Retain runs every 100 rounds while the other threads call Percent, so pruning and
        // scraping contend for the same entry.
        if (i % 100 == 0) history.Retain({"x"});
      }
    });
  }
  // Clearing the vector destroys the jthreads, which joins them before the size is checked.
  threads.clear();
  EXPECT_EQ(history.Size(), 1u);
}

}  // namespace
}  // namespace hullwatch::metrics
