// The process figures: parsing /proc text, and reading a whole (fake) /proc tree.

#include "metrics/process_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace hullwatch::metrics {
namespace {

// A real line, with a command name holding a blank and a ')'.
const std::string kStat =
    "4242 (hull) watch) S 1 4242 4242 0 -1 4194560 1234 0 0 0 250 130 0 0 20 0 7 0 "
    "900 123456789 2048 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 1 0 0 0 0 0\n";

TEST(ProcessStats, ParsesStatBootTimeAndLimits) {
  auto st = ParseProcStat(kStat);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->utime, 250u);
  EXPECT_EQ(st->stime, 130u);
  EXPECT_EQ(st->starttime, 900u);
  EXPECT_EQ(st->vsize, 123456789u);
  EXPECT_EQ(st->rss_pages, 2048);
  EXPECT_FALSE(ParseProcStat("4242 (cut) S 1 2 3"));
  EXPECT_FALSE(ParseProcStat("no parenthesis at all"));

  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1765000000\nprocesses 9\n"), 1765000000.0);
  EXPECT_FALSE(ParseBootTime("cpu  1 2 3\n"));

  const char* limits =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max cpu time              unlimited            unlimited            seconds   \n"
      "Max open files            1024                 1048576              files     \n";
  EXPECT_EQ(ParseMaxOpenFiles(limits), 1024.0);
  EXPECT_EQ(ParseMaxOpenFiles("Max open files            unlimited            unlimited   files\n"),
            std::numeric_limits<double>::infinity());
  EXPECT_FALSE(ParseMaxOpenFiles("Max processes 10 10 processes\n"));
}

TEST(ProcessStats, ReadsAFakeProcTreeAndLeavesOutWhatIsMissing) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("proc-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "self" / "fd");
  std::ofstream(root / "self" / "stat") << kStat;
  std::ofstream(root / "stat") << "cpu 1\nbtime 1000\n";
  std::ofstream(root / "self" / "limits") << "Max open files 64 128 files\n";
  for (int i = 0; i < 3; ++i) std::ofstream(root / "self" / "fd" / std::to_string(i)) << "";

  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  ProcessStats ps = ReadProcessStats(root.string());
  EXPECT_EQ(ps.cpu_seconds, 380 / ticks);
  EXPECT_EQ(ps.virtual_bytes, 123456789.0);
  EXPECT_EQ(ps.resident_bytes, 2048.0 * static_cast<double>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(ps.start_time, 1000 + 900 / ticks);
  EXPECT_EQ(ps.max_fds, 64.0);
  EXPECT_EQ(ps.open_fds, 3.0);

  fs::remove(root / "stat");
  fs::remove(root / "self" / "limits");
  ps = ReadProcessStats(root.string());
  EXPECT_FALSE(ps.start_time);
  EXPECT_FALSE(ps.max_fds);
  EXPECT_TRUE(ps.cpu_seconds);
  fs::remove_all(root);
}

}  // namespace
}  // namespace hullwatch::metrics
