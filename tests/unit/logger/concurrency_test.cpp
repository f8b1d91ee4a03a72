// Many threads logging into one small rotating file: lines stay whole and in order.
#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <thread>
#include <vector>

#include "logger/filerotator.h"
#include "logger/logger.h"
#include "platform/log/log.h"
#include "rotator_fixture.h"
#include "support/temp_dir.h"

namespace hullwatch::logger {
namespace {

TEST(LoggerConcurrency, EightThreadsIntoASmallRotatingFile) {
  constexpr int kThreads = 8, kLines = 10'000;
  constexpr int64_t kMaxSize = 1024 * 1024;
  testkit::TempDir tmp("hw-logger-conc");
  const std::string path = tmp / "hw.log";
  auto rotator = NewFileRotator(path, kMaxSize, std::chrono::hours(24));
  Init(rotator.get(), "info");

  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < kLines; ++i) platform::log::Infof("thread=%d seq=%d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  platform::log::SetOutput(nullptr);

  const std::regex line_re(
      R"(\[INFO\] \S+  \[\S+concurrency_test\.cpp:\d+\]:  thread=(\d) seq=(\d+))");
  std::vector<int> next(kThreads, -1);  // the sequence number each thread shows next
  std::vector<int> first(kThreads, -1);
  int total = 0, files = 0;
  for (int i = kKeepFiles - 1; i >= 0; --i) {  // oldest first
    const std::string name = i == 0 ? path : RotatedPath(path, i);
    if (!testing::Exists(name)) continue;
    ++files;
    const std::string text = testing::ReadFile(name);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n') << name << " ends inside a line";
    if (i != 0) {
      // Rotated at the first line past the limit: never more than one line over it.
      EXPECT_GT(static_cast<int64_t>(text.size()), kMaxSize) << name;
      EXPECT_LT(static_cast<int64_t>(text.size()), kMaxSize + 200) << name;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, line_re)) << "broken line in " << name << ": " << line;
      int t = std::stoi(m[1]), seq = std::stoi(m[2]);
      if (first[t] < 0) {
        first[t] = seq;
      } else {
        ASSERT_EQ(seq, next[t]) << "thread " << t << " lost or reordered a line in " << name;
      }
      next[t] = seq + 1;
      ++total;
    }
  }
  // Only the oldest lines are missing: those in the files that rotation removed.
  int lost = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (first[t] < 0) {
      lost += kLines;  // all of this thread's lines were in removed files
      continue;
    }
    EXPECT_EQ(next[t], kLines) << "thread " << t;
    lost += first[t];
  }
  EXPECT_EQ(files, kKeepFiles);
  EXPECT_EQ(total + lost, kThreads * kLines);
  EXPECT_GT(lost, 0);
  std::cout << "lines kept " << total << " in " << files << " files, lost with removed files "
            << lost << "\n";
}

}  // namespace
}  // namespace hullwatch::logger
