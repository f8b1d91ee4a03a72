// Start-up of the container metrics when the Docker client cannot be created.

#include "metrics/init.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "exporter/registry.h"
#include "metrics/docker_ps.h"
#include "metrics/self_metrics.h"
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

  // The five container collectors, then the exporter's own metrics.
  auto metrics = exporter::ProcessRegistry().GetMetrics();
  ASSERT_EQ(metrics.size(), 6u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 5; ++i) {
    auto* collector = dynamic_cast<DockerContainer*>(metrics[i]);
    ASSERT_NE(collector, nullptr) << i;
    names.push_back(collector->Desc()->FqName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"docker_container_up", "docker_container_cpu_percent",
                                             "docker_container_memory_bytes",
                                             "docker_running_containers", "docker_total_count"}));
  EXPECT_NE(dynamic_cast<SelfMetrics*>(metrics[5]), nullptr);

  testing::PlainLogCapture scrape_log;
  platform::prom::Registry library;
  exporter::RegisterPrometheus(library);
  auto gathered = library.Gather();
  ASSERT_FALSE(gathered.error);
  const std::string text = platform::prom::EncodeText(gathered.families);
  // The container families as before; the exporter's own families after them tell the truth.
  EXPECT_TRUE(text.starts_with("# HELP docker_running_containers Number of running containers\n"
                               "# TYPE docker_running_containers gauge\n"
                               "docker_running_containers 0\n"
                               "# HELP docker_total_count Total number of containers\n"
                               "# TYPE docker_total_count gauge\n"
                               "docker_total_count 0\n"
                               "# HELP hullwatch_build_info "))
      << text;
  EXPECT_NE(text.find("\nhullwatch_docker_up 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhullwatch_build_info{api_version=\"\",docker_host=\"nonsense\","),
            std::string::npos)
      << text;
  EXPECT_EQ(scrape_log.Messages(),
            std::vector<std::string>{
                "Failed to list containers: unable to parse docker host `nonsense`"});
}

}  // namespace
}  // namespace hullwatch::metrics
