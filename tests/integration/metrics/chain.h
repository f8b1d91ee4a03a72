#pragma once
// The scrape chain in one process: metrics library registry -> collector registry -> the five
// container collectors -> a native Docker client for the daemon at `docker_host`.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "metrics/docker_client.h"
#include "metrics/docker_ps.h"
#include "metrics/self_metrics.h"
#include "platform/prom/encode.h"
#include "platform/prom/handler.h"
#include "platform/prom/registry.h"

namespace hullwatch::metrics::testing {

class Chain {
 public:
  // With `with_self`, the exporter's own metrics are registered after the five, as at start-up.
  explicit Chain(const std::string& docker_host, std::size_t max_in_flight = kMaxStatsInFlight,
                 bool with_self = false) {
    // The client reads the environment once, here.
    setenv("DOCKER_HOST", docker_host.c_str(), 1);
    unsetenv("DOCKER_API_VERSION");
    unsetenv("DOCKER_CERT_PATH");
    unsetenv("DOCKER_TLS_VERIFY");
    auto native = NewNativeDockerClient();
    client_ = native ? std::move(*native) : NewFailingDockerClient(native.error());
    collectors_ = NewContainerCollectors(*client_, max_in_flight);
    for (auto& c : collectors_) registry_->Register(c.get());
    if (with_self) {
      SelfMetricsOptions options;
      options.version = "test";
      self_ = std::make_unique<SelfMetrics>(*client_, std::move(options));
      registry_->Register(self_.get());
    }
    (void)library_.Register(*registry_);
  }

  platform::prom::Registry::GatherResult Gather() { return library_.Gather(); }
  // The text exposition of one scrape; a gathering error becomes the text itself.
  std::string ScrapeText() {
    auto gathered = Gather();
    if (gathered.error) return "gather error: " + gathered.error->Text();
    return platform::prom::EncodeText(gathered.families);
  }
  platform::prom::Response Serve(std::string_view accept, std::string_view encoding = "",
                                 std::stop_token done = {}) {
    return platform::prom::ServeMetrics(library_, accept, encoding, std::move(done));
  }

 private:
  std::unique_ptr<DockerClient> client_;
  std::vector<std::unique_ptr<DockerContainer>> collectors_;
  std::unique_ptr<SelfMetrics> self_;
  std::unique_ptr<exporter::Registry> registry_ = exporter::NewRegistry();
  platform::prom::Registry library_;
};

}  // namespace hullwatch::metrics::testing
