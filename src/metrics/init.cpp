#include "metrics/init.h"

#include <memory>
#include <mutex>

#include "exporter/registry.h"
#include "metrics/docker_client.h"
#include "metrics/docker_ps.h"
#include "metrics/plain_log.h"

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
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, InitOnce);
}

}  // namespace hullwatch::metrics
