#include "metrics/init.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "metrics/docker_client.h"
#include "metrics/docker_ps.h"
#include "metrics/plain_log.h"

namespace hullwatch::metrics {
namespace {

struct Family {
  const char* name;
  const char* help;
  std::vector<std::string> labels;
};

void InitOnce() {
  // Deliberately leaked: scrapes may still run on other threads while the process ends.
  DockerClient* client = nullptr;
  auto native = NewNativeDockerClient();
  if (native) {
    client = native->release();
  } else {
    PlainLogf("Failed to create Docker client: %v", native.error());
    // Collectors then behave as with an unreachable daemon instead of failing at a scrape.
    client = NewFailingDockerClient(native.error()).release();
  }
  const Family families[] = {
      {"docker_container_up",
       "Whether the Docker container is running (1) or not (0)",
       {"name", "image", "state", "id"}},
      {"docker_container_cpu_percent", "CPU usage percentage of the container", {"name", "id"}},
      {"docker_container_memory_bytes", "Memory usage in bytes", {"name", "id"}},
      {"docker_running_containers", "Number of running containers", {}},
      {"docker_total_count", "Total number of containers", {}},
  };
  for (const Family& f : families) {
    exporter::Register(NewDockerContainer(f.name, f.help, f.labels, *client).release());
  }
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, InitOnce);
}

}  // namespace hullwatch::metrics
