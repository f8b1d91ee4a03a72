#pragma once
// The container collectors: one DockerContainer per metric family, each listing the containers
// afresh on every Collect. Immutable after creation but for the CPU collector's CpuHistory, which
// locks itself; Collect may run for several scrapes at once.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/registry.h"
#include "metrics/docker_client.h"
#include "metrics/metrics.h"

namespace hullwatch::metrics {

class CpuHistory;

// How many statistics requests one routine has in flight at most. Each request waits about 1-2 s
// for the daemon's next sample, so a routine puts all of them in flight together: a scrape then
// lasts two samples whatever the number of containers. No thread waits per request; the
// transport's connection cap (from the descriptor limit) queues what is beyond it.
inline constexpr std::size_t kMaxStatsInFlight = 1024;

class DockerContainer final : public exporter::Metric {
 public:
  DockerContainer(std::unique_ptr<baseMetrics> base, DockerClient& client,
                  std::size_t max_in_flight = kMaxStatsInFlight);
  ~DockerContainer() override;
  DockerContainer(const DockerContainer&) = delete;
  DockerContainer& operator=(const DockerContainer&) = delete;

  const std::shared_ptr<const platform::prom::Desc>& Desc() const { return base->Desc(); }
  void Describe(const std::function<void(std::shared_ptr<const platform::prom::Desc>)>& ch) const;
  // Runs the routine named by the descriptor's text; the sink's Done() cancels daemon requests.
  // Reports each list and statistics outcome to the scrape's record (exporter::ReportOutcome).
  void Collect(platform::prom::Sink& ch) override;

 private:
  void collectContainerStatus(platform::prom::Sink& ch);
  void collectDockerContainerCPUUsage(platform::prom::Sink& ch);
  void collectDockerContainerMemoryUsage(platform::prom::Sink& ch);
  void collectRunningContainers(platform::prom::Sink& ch);
  void collectTotalCount(platform::prom::Sink& ch);

  std::unique_ptr<baseMetrics> base;
  DockerClient& client;
  std::size_t max_in_flight;
  // The previous CPU samples of daemons that send none (podman); used by the CPU routine only.
  std::unique_ptr<CpuHistory> cpu_history;
};

// No constant labels; validates nothing (an invalid descriptor makes every sample fail to build).
std::unique_ptr<DockerContainer> NewDockerContainer(std::string name, std::string help,
                                                    std::vector<std::string> labels,
                                                    DockerClient& client,
                                                    std::size_t max_in_flight = kMaxStatsInFlight);

// The five container collectors in their fixed order (docker_container_up,
// docker_container_cpu_percent, docker_container_memory_bytes, docker_running_containers,
// docker_total_count), all over `client`.
std::vector<std::unique_ptr<DockerContainer>> NewContainerCollectors(
    DockerClient& client, std::size_t max_in_flight = kMaxStatsInFlight);

// CPU use in percent of one CPU: ((cpu delta / system delta) * 100) * CPUs, where CPUs is
// online_cpus when reported, else the length of percpu_usage. 0 when either delta is not
// positive (a stopped container, or a counter that went backwards).
double calculateCPUPercent(const StatsJSON& stats);

// Label values: the first 12 characters of the ID (all of a shorter one); the first name or "";
// that name with one leading "/" removed.
std::string ShortID(std::string_view id);
std::string FullName(const Container& c);
std::string TrimmedName(const Container& c);

}  // namespace hullwatch::metrics
