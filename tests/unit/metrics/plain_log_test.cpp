// The plain error log: line shape in local time, and whole lines on standard error.

#include "metrics/plain_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace hullwatch::metrics {
namespace {

TEST(PlainLog, LineIsLocalDateTimeBlankMessageAndOneLineFeed) {
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Shanghai", 1);  // UTC+8, no daylight saving
  tzset();
  // 2026-12-31 23:59:07 UTC is 2027-01-01 07:59:07 in UTC+8.
  auto t = std::chrono::system_clock::from_time_t(1798761547);
  struct Case {
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {"Failed to list containers: EOF", "2027/01/01 07:59:07 Failed to list containers: EOF\n"},
      {"ends with its own\n", "2027/01/01 07:59:07 ends with its own\n"},
      {"two\nlines", "2027/01/01 07:59:07 two\nlines\n"},
      {"", "2027/01/01 07:59:07 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatPlainLine(t + std::chrono::milliseconds(999), c.message), c.line);
  }
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(PlainLog, ConcurrentLinesReachStandardErrorWhole) {
  auto dir =
      std::filesystem::temp_directory_path() / ("hw_plain_log_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "stderr.txt";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < 200; ++i)
          PlainLogf("解析容器 %d 统计信息失败: %s", t, std::string(300, 'a' + t));
      });
    }
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_GE(line.size(), 20u + 300u) << line;
    char letter = line.back();
    std::string want =
        "解析容器 " + std::to_string(letter - 'a') + " 统计信息失败: " + std::string(300, letter);
    EXPECT_EQ(line.substr(20), want);
  }
  EXPECT_EQ(count, 8 * 200);
  std::filesystem::remove_all(dir);
}

TEST(PlainLog, WriterHookReceivesWholeLinesAndCanBeRestored) {
  std::vector<std::string> got;
  auto previous = SetPlainLogWriter([&](std::string_view line) { got.emplace_back(line); });
  PlainLogf("未匹配到指标名称: %s", "Desc{}");
  SetPlainLogWriter(std::move(previous));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(20), "未匹配到指标名称: Desc{}\n");
}

}  // namespace
}  // namespace hullwatch::metrics
