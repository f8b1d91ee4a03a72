#pragma once
// The exporter's own metrics: whether this scrape reached the daemon, how long it collected,
// failed daemon requests since start, build and connection facts, and the process figures.
// Registered after the five container collectors, so it sees the whole scrape's record.
// Immutable after creation; Collect may run for several scrapes at once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "exporter/registry.h"
#include "exporter/scrape_record.h"
#include "metrics/docker_client.h"
#include "platform/prom/desc.h"

namespace hullwatch::metrics {

struct SelfMetricsOptions {
  std::string version;
  // Shown when the client reports no address (its creation failed).
  std::string configured_address;
  std::string proc_root = "/proc";
  std::function<exporter::ScrapeRecord::Clock::time_point()> now =
      exporter::ScrapeRecord::Clock::now;
};

class SelfMetrics final : public exporter::Metric {
 public:
  SelfMetrics(const DockerClient& client, SelfMetricsOptions options);
  SelfMetrics(const SelfMetrics&) = delete;
  SelfMetrics& operator=(const SelfMetrics&) = delete;

  // The scrape's own figures need the record of a registry gather; without one (a sink that did
  // not come from the registry) only the build facts and process figures are sent.
  void Collect(platform::prom::Sink& ch) override;

 private:
  using DescPtr = std::shared_ptr<const platform::prom::Desc>;
  const DockerClient& client_;
  const SelfMetricsOptions options_;
  DescPtr up_, duration_, failed_, build_;
  DescPtr cpu_, resident_, virtual_, open_fds_, max_fds_, start_time_;
};

}  // namespace hullwatch::metrics
