#pragma once
// The exporter's own process figures from /proc: CPU time, memory, descriptors, start time.
// Parsing is pure and apart from reading. Thread-safe (no state).

#include <optional>
#include <string>
#include <string_view>

namespace hullwatch::metrics {

// Each figure is absent when its source could not be read or parsed.
struct ProcessStats {
  std::optional<double> cpu_seconds;  // user + system
  std::optional<double> resident_bytes;
  std::optional<double> virtual_bytes;
  std::optional<double> open_fds;
  std::optional<double> max_fds;     // soft limit; +Inf when unlimited
  std::optional<double> start_time;  // seconds since the epoch
};

// From the text of /proc/<pid>/stat: user and system ticks, start ticks after boot, virtual size
// in bytes and resident size in pages. The command name may hold blanks and ')'.
struct ProcStat {
  unsigned long long utime = 0, stime = 0, starttime = 0, vsize = 0;
  long long rss_pages = 0;
};
std::optional<ProcStat> ParseProcStat(std::string_view text);
// "btime" of /proc/stat: the boot time in seconds since the epoch.
std::optional<double> ParseBootTime(std::string_view text);
// The soft "Max open files" of /proc/<pid>/limits.
std::optional<double> ParseMaxOpenFiles(std::string_view text);

// Reads the figures of this process under `proc_root` ("/proc" on a real system).
ProcessStats ReadProcessStats(const std::string& proc_root = "/proc");

}  // namespace hullwatch::metrics
