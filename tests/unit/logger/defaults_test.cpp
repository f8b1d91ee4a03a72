// Runs alone in its process: it sees the logger as the process starts.
#include <gtest/gtest.h>

#include <regex>

#include "logger/logger.h"
#include "platform/log/log.h"
#include "support/capture_fd.h"

namespace hullwatch::logger {
namespace {

using namespace platform::log;

TEST(LoggerStart, TimestampedTextOnStderrThenConsoleFormat) {
  // Redirects the stderr descriptor itself, so anything the logger writes there is recorded.
  testkit::CaptureFd stderr_capture(STDERR_FILENO);
  EXPECT_EQ(GetLevel(), Level::Info);
  Debugf("hidden");
  Infof("before %s", "init");
  // Before InitDefaultLog lines carry a time= field ending in Z or an offset, and debug is below
  // the default info level.
  std::string start = stderr_capture.Text();
  EXPECT_TRUE(std::regex_match(
      start, std::regex(R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" )re"
                        R"(level=info msg="before init"\n)")))
      << start;

  InitDefaultLog();
  EXPECT_EQ(GetLevel(), Level::Info);
  Infof("Stopping Server");
  Warnf("%s version: %s\n", "hullwatch", "1.2.3");
  Debugf("hidden");
  // After InitDefaultLog the timestamp is gone, and a trailing line feed is escaped inside the
  // quoted message.
  EXPECT_EQ(stderr_capture.Text().substr(start.size()),
            "level=info msg=\"Stopping Server\"\n"
            "level=warning msg=\"hullwatch version: 1.2.3\\n\"\n");
}

}  // namespace
}  // namespace hullwatch::logger
