// Start-up of the container metrics when the Docker client cannot be created.

#include "metrics/init.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "exporter/registry.h"
#include "metrics/docker_ps.h"
#include "platform/prom/encode.h"
#include "platform/prom/registry.h"
#include "tests/unit/metrics/plain_log_capture.h"

namespace hullwatch::metrics {
namespace {

TEST(MetricsInit, BadDockerHostGivesFiveCollectorsThatFailLikeAnUnreachableDaemon) {
  testing::PlainLogCapture log;
  setenv("DOCKER_HOST", "nonsense", 1);
  exporter::InitRegistry();
  Init();
  Init();  // a second call registers nothing more
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{"Failed to create Docker client: unable to parse docker host "
                                     "`nonsense`"});

  auto metrics = exporter::ProcessRegistry().GetMetrics();
  std::vector<std::string> names;
  for (auto* m : metrics) names.push_back(static_cast<DockerContainer*>(m)->Desc()->FqName());
  EXPECT_EQ(names, (std::vector<std::string>{"docker_container_up", "docker_container_cpu_percent",
                                             "docker_container_memory_bytes",
                                             "docker_running_containers", "docker_total_count"}));

  testing::PlainLogCapture scrape_log;
  platform::prom::Registry library;
  exporter::RegisterPrometheus(library);
  auto gathered = library.Gather();
  ASSERT_FALSE(gathered.error);
  EXPECT_EQ(platform::prom::EncodeText(gathered.families),
            "# HELP docker_running_containers Number of running containers\n"
            "# TYPE docker_running_containers gauge\n"
            "docker_running_containers 0\n"
            "# HELP docker_total_count Total number of containers\n"
            "# TYPE docker_total_count gauge\n"
            "docker_total_count 0\n");
  EXPECT_EQ(scrape_log.Messages(),
            std::vector<std::string>{
                "Failed to list containers: unable to parse docker host `nonsense`"});
}

}  // namespace
}  // namespace hullwatch::metrics
