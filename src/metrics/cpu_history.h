#pragma once
// CPU percent for daemons that send no previous sample. Docker waits for its next sample and
// sends both; podman answers at once with precpu_stats all zero, which would give the average
// since the container started. For such answers the previous sample is the one this collector
// saw for the same container at its last scrape, and the interval is the time between the two
// answers: podman's system usage is not the host's elapsed CPU time (on cgroup v1 it is the
// root cgroup's busy time), so it cannot measure the interval. Thread-safe: concurrent scrapes
// share it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "metrics/docker_client.h"

namespace hullwatch::metrics {

class CpuHistory {
 public:
  CpuHistory() = default;
  CpuHistory(const CpuHistory&) = delete;
  CpuHistory& operator=(const CpuHistory&) = delete;

  // The CPU percent of container `id` (full ID) from one statistics answer that arrived at
  // `now_ns` (a monotonic clock). An answer with a previous sample (non-zero previous system
  // usage), or with no system usage at all (a container that is not running), is computed as it
  // stands. Otherwise the answer is remembered and compared with the one remembered before: CPU
  // time over elapsed time, 100 for one whole CPU; nothing for a container seen for the first
  // time, nor when no time passed since (two scrapes at once).
  std::optional<double> Percent(const std::string& id, const StatsJSON& stats, uint64_t now_ns);

  // Forgets every container not in `listed` (full IDs), so the memory stays as large as the
  // container list. Call it only with a list the daemon answered.
  void Retain(const std::vector<std::string>& listed);

  std::size_t Size() const;

 private:
  struct Sample {
    uint64_t total = 0;  // the container's CPU time, ns
    uint64_t at = 0;     // when its answer arrived, ns
  };
  mutable std::mutex mu_;
  std::map<std::string, Sample> last_;
};

}  // namespace hullwatch::metrics
