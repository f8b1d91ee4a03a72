#pragma once
// CPU percent for daemons that send no previous sample. Docker waits for its next sample and
// sends both; podman answers at once with precpu_stats all zero, which would give the average
// since the container started. For such answers the previous sample is the one this collector
// saw for the same container at its last scrape. Thread-safe: concurrent scrapes share it.

#include <cstddef>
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

  // The CPU percent of container `id` (full ID) from one statistics answer. An answer with a
  // previous sample (non-zero previous system usage), or with no system usage at all (a
  // container that is not running), is computed as it stands. Otherwise the answer is remembered
  // and compared with the one remembered before: nothing for a container seen for the first time,
  // nor when no system time passed since (two scrapes at once).
  std::optional<double> Percent(const std::string& id, const StatsJSON& stats);

  // Forgets every container not in `listed` (full IDs), so the memory stays as large as the
  // container list. Call it only with a list the daemon answered.
  void Retain(const std::vector<std::string>& listed);

  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, CPUStats> last_;
};

}  // namespace hullwatch::metrics
