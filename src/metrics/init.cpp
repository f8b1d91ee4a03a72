#include "metrics/init.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "exporter/registry.h"
#include "metrics/docker_client.h"
#include "metrics/docker_ps.h"
#include "metrics/plain_log.h"
#include "metrics/self_metrics.h"
#include "platform/docker/host.h"

namespace hullwatch::metrics {
namespace {

void InitOnce() {
  // Deliberately leaked: scrapes may still run on other threads while the process ends.
  DockerClient* client = nullptr;
  auto native = NewNativeDockerClient();
  if (native) {
    client = native->release();
  } else {
    PlainLogf("Failed to create Docker client: %v", native.error());
    // The collectors then behave as with an unreachable daemon instead of failing at a scrape.
    client = NewFailingDockerClient(native.error()).release();
  }
  for (auto& collector : NewContainerCollectors(*client)) {
    exporter::Register(collector.release());
  }
  // After the five, so its scrape duration covers their work.
  SelfMetricsOptions self;
  self.version = HW_VERSION;
  const char* host = std::getenv("DOCKER_HOST");
  self.configured_address =
      host != nullptr && *host != '\0' ? host : std::string(platform::docker::kDefaultHost);
  exporter::Register(new SelfMetrics(*client, std::move(self)));
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, InitOnce);
}

}  // namespace hullwatch::metrics
