#include "metrics/cpu_history.h"

#include <algorithm>
#include <utility>

#include "metrics/docker_ps.h"

namespace hullwatch::metrics {

std::optional<double> CpuHistory::Percent(const std::string& id, const StatsJSON& stats) {
  // A previous sample (Docker), or no measurement at all (a container that is not running):
  // the answer speaks for itself.
  if (stats.PreCPUStats.SystemUsage != 0 || stats.CPUStats.SystemUsage == 0) {
    return calculateCPUPercent(stats);
  }

  StatsJSON paired = stats;
  {
    std::lock_guard lock(mu_);
    auto [it, first] = last_.try_emplace(id, stats.CPUStats);
    if (first) return std::nullopt;
    // No system time between the two: a concurrent scrape took the same sample. Keep the older
    // one so the next scrape still sees a real interval.
    if (stats.CPUStats.SystemUsage == it->second.SystemUsage) return std::nullopt;
    paired.PreCPUStats = std::exchange(it->second, stats.CPUStats);
  }
  return calculateCPUPercent(paired);
}

void CpuHistory::Retain(const std::vector<std::string>& listed) {
  std::vector<std::string> keep = listed;
  std::sort(keep.begin(), keep.end());
  std::lock_guard lock(mu_);
  std::erase_if(last_, [&](const auto& entry) {
    return !std::binary_search(keep.begin(), keep.end(), entry.first);
  });
}

std::size_t CpuHistory::Size() const {
  std::lock_guard lock(mu_);
  return last_.size();
}

}  // namespace hullwatch::metrics
