#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/prom/handler.h"
#include "test_collectors.h"

namespace hullwatch::platform::prom {
namespace {

using testing::Gauge;
using testing::ListCollector;
using testing::MakeDesc;

// The families and help texts the exporter serves, with awkward label values.
Registry::GatherResult ExporterLikeGather(Registry& reg, ListCollector& collector) {
  EXPECT_TRUE(reg.Register(collector));
  return reg.Gather();
}

TEST(Promtool, AcceptsTheTextExposition) {
  if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
  auto up =
      MakeDesc("docker_container_up", "Whether the Docker container is running (1) or not (0)",
               {"name", "image", "state", "id"});
  auto cpu = MakeDesc("docker_container_cpu_percent", "CPU usage percentage of the container",
                      {"name", "id"});
  auto mem = MakeDesc("docker_container_memory_bytes", "Memory usage in bytes", {"name", "id"});
  auto running = MakeDesc("docker_running_containers", "Number of running containers");
  auto total = MakeDesc("docker_total_count", "Total number of containers");
  ListCollector collector({
      Gauge(up, 1, {"web", "local\"busy\\box:latest", "running", "abc"}),
      Gauge(up, 0, {"idle\nline", "ü-image", "created", "def"}),
      Gauge(cpu, 12.5, {"web", "abc"}),
      Gauge(cpu, std::numeric_limits<double>::quiet_NaN(), {"idle\nline", "def"}),
      Gauge(mem, 1.23456789e8, {"web", "abc"}),
      Gauge(mem, 1e6, {"idle\nline", "def"}),
      Gauge(running, 1),
      Gauge(total, 2),
  });
  Registry reg;
  auto gathered = ExporterLikeGather(reg, collector);
  ASSERT_FALSE(gathered.error);
  Response rsp = RenderMetrics(gathered, "", "");
  ASSERT_EQ(rsp.status, 200);

  auto dir = std::filesystem::temp_directory_path() / ("hw_promtool_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "metrics.txt", std::ios::binary) << rsp.body;
  std::string cmd = "/usr/bin/promtool check metrics < " + (dir / "metrics.txt").string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
  int status = pclose(p);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  int code = WEXITSTATUS(status);
  // Exit 3 is a style warning; the fixed name docker_total_count always draws this one.
  if (code == 3) {
    EXPECT_EQ(output,
              "docker_total_count non-histogram and non-summary metrics should not have \"_count\" "
              "suffix\n");
  } else {
    EXPECT_EQ(code, 0) << output;
  }
}

}  // namespace
}  // namespace hullwatch::platform::prom
