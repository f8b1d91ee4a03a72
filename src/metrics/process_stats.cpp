/*
 * Reads this process's CPU time, memory sizes, start time and descriptor counts from a procfs tree
 * rooted at proc_root. Small parsers pull numbers out of the per-process stat and limits files and
 * the system stat file. ReadProcessStats combines them with the clock tick and page size. Each
 * group is filled on its own: a missing file or unparsable field leaves only its own figures as
 * ProcessStats starts them.
 */
#include "metrics/process_stats.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace hullwatch::metrics {
namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at blanks and tabs and stops at the first line feed, so only the first line counts; for
// example " 12 a\tb\nx" gives "12", "a", "b".
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
    if (i < s.size() && s[i] == '\n') break;
  }
  return out;
}

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  // Accepts only when the whole text is one number: "12x", empty text or a value out of T's range
  // all fail.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::string_view LineStarting(std::string_view text, std::string_view prefix) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Matches by prefix, so the first line beginning with it wins; with no match the result is an
    // empty view.
    if (line.substr(0, prefix.size()) == prefix) return line;
    pos = end + 1;
  }
  return {};
}

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  // The command name is in parentheses and may contain anything, so start after the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Fields from the third ("state") on; utime is the 14th field of the line.
  std::vector<std::string_view> f = Fields(text.substr(close + 1));
  // With f[0] being field 3, field n is f[n-3]: utime 14 is f[11], stime 15 is f[12], starttime 22
  // is f[19], vsize 23 is f[20], rss 24 is f[21], so at least 22 fields are needed.
  if (f.size() < 22) return std::nullopt;
  ProcStat st;
  if (!ParseNumber(f[11], st.utime) || !ParseNumber(f[12], st.stime) ||
      !ParseNumber(f[19], st.starttime) || !ParseNumber(f[20], st.vsize) ||
      !ParseNumber(f[21], st.rss_pages)) {
    return std::nullopt;
  }
  return st;
}

std::optional<double> ParseBootTime(std::string_view text) {
  std::vector<std::string_view> f = Fields(LineStarting(text, "btime "));
  unsigned long long btime = 0;
  // The line must be exactly "btime" and one number; a missing line yields an empty view, no
  // fields, and nullopt.
  if (f.size() != 2 || !ParseNumber(f[1], btime)) return std::nullopt;
  return static_cast<double>(btime);
}

std::optional<double> ParseMaxOpenFiles(std::string_view text) {
  std::string_view line = LineStarting(text, "Max open files");
  if (line.empty()) return std::nullopt;
  // "Max open files            1024                 1048576              files"
  std::vector<std::string_view> f = Fields(line.substr(std::string_view("Max open files").size()));
  if (f.empty()) return std::nullopt;
  // The first value after the name is the soft limit; "unlimited" becomes infinity.
  if (f[0] == "unlimited") return std::numeric_limits<double>::infinity();
  unsigned long long soft = 0;
  if (!ParseNumber(f[0], soft)) return std::nullopt;
  return static_cast<double>(soft);
}

ProcessStats ReadProcessStats(const std::string& proc_root) {
  ProcessStats out;
  const std::string self = proc_root + "/self";
  // sysconf gives -1 on failure; a non-positive tick count skips every stat-derived figure instead
  // of dividing by it.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  std::optional<ProcStat> st;
  if (auto text = ReadFile(self + "/stat")) st = ParseProcStat(*text);
  if (st && ticks > 0) {
    out.cpu_seconds = static_cast<double>(st->utime + st->stime) / ticks;
    out.virtual_bytes = static_cast<double>(st->vsize);
    out.resident_bytes = static_cast<double>(st->rss_pages) * page;
    if (auto text = ReadFile(proc_root + "/stat")) {
      if (auto boot = ParseBootTime(*text)) {
        // starttime counts clock ticks since boot, so adding btime gives seconds since the epoch;
        // btime 1000 with starttime 250 at 100 ticks gives 1002.5.
        out.start_time = *boot + static_cast<double>(st->starttime) / ticks;
      }
    }
  }
  if (auto text = ReadFile(self + "/limits")) out.max_fds = ParseMaxOpenFiles(*text);
  std::error_code ec;
  std::filesystem::directory_iterator it(self + "/fd", ec);
  if (!ec) {
    double n = 0;
    // Any error while iterating discards the count rather than reporting a partial one.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      ++n;
    }
    if (!ec) out.open_fds = n;
  }
  return out;
}

}  // namespace hullwatch::metrics
