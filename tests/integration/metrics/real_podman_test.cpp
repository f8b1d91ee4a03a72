// The CPU collector against a real podman service, which answers statistics at once with no
// previous sample: the first scrape shows no CPU figure, the second the use in between.

#include "tests/integration/metrics/real_podman.h"

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/integration/metrics/chain.h"

namespace hullwatch::metrics {
namespace {

using testing::Chain;
using testing::CpuNearReference;
using testing::FailNeverNear;
using testing::RealPodman;

// docker_container_cpu_percent of the container named `name`, if the exposition has it.
std::optional<double> CpuOf(const std::string& text, const std::string& name) {
  const std::regex line("^docker_container_cpu_percent\\{id=\"[0-9a-f]+\",name=\"" + name +
                        "\"\\} (\\S+)$");
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) return std::stod(m[1]);
  }
  return std::nullopt;
}

TEST(RealPodman, BusyContainerCpuNearPodmanStatsFromTheSecondScrape) {
  std::string why_not;
  auto podman = RealPodman::Start(&why_not);
  if (!podman) GTEST_SKIP() << "no podman: " << why_not;
  ASSERT_TRUE(podman->ImportBusybox());
  ASSERT_EQ(podman
                ->Podman("run -d --name pburn localbusybox sh -c 'while :; do :; done' "
                         ">/dev/null 2>&1")
                .status,
            0);
  // Let the loop settle, so the average podman stats reports and the interval agree.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  Chain chain(podman->Host());
  const std::string first = chain.ScrapeText();
  EXPECT_EQ(CpuOf(first, "pburn"), std::nullopt) << first;
  EXPECT_NE(first.find("docker_container_memory_bytes{"), std::string::npos) << first;

  std::vector<std::string> tries;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto theirs = std::async(std::launch::async, [&] {
      return podman->Podman("stats --no-stream --format '{{.CPUPerc}}' pburn 2>/dev/null");
    });
    const std::string text = chain.ScrapeText();
    auto stats = theirs.get();
    ASSERT_EQ(stats.status, 0);
    std::optional<double> ours = CpuOf(text, "pburn");
    ASSERT_TRUE(ours) << text;
    // "94.12%\n"
    if (CpuNearReference(*ours, std::stod(stats.out), "podman stats", tries)) return;
  }
  FailNeverNear(tries);
}

}  // namespace
}  // namespace hullwatch::metrics
