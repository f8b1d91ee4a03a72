#include "metrics/cpu_history.h"

#include <algorithm>
#include <utility>

#include "metrics/docker_ps.h"

namespace hullwatch::metrics {

std::optional<double> CpuHistory::Percent(const std::string& id, const StatsJSON& stats,
                                          uint64_t now_ns) {
  // A previous sample (Docker), or no measurement at all (a container that is not running):
  // the answer speaks for itself.
  if (stats.PreCPUStats.SystemUsage != 0 || stats.CPUStats.SystemUsage == 0) {
    return calculateCPUPercent(stats);
  }
  const Sample now{stats.CPUStats.CPUUsage.TotalUsage, now_ns};
  Sample before;
  {
    std::lock_guard lock(mu_);
    auto [it, first] = last_.try_emplace(id, now);
    if (first) return std::nullopt;
    // No time between the two: a concurrent scrape took the same sample. Keep the older one so
    // the next scrape still sees a real interval.
    if (now.at <= it->second.at) return std::nullopt;
    before = std::exchange(it->second, now);
  }
  // A counter that went backwards (a restarted container) is no huge figure.
  if (now.total <= before.total) return 0.0;
  return static_cast<double>(now.total - before.total) / static_cast<double>(now.at - before.at) *
         100.0;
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
