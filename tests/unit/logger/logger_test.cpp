/*
 * Tests the logger's setup and output. Init takes a rotator and a level text, sets the level and
 * reports unknown texts as warnings; SetOutput switches where formatted lines go; LogOutput prints
 * to stdout before it logs. The fixture records each entry and each line sent to its own output,
 * and the tests compare these with expected values.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "logger/filerotator.h"
#include "rotator_fixture.h"
#include "support/capture_fd.h"
#include "support/log_capture.h"
#include "support/logger_fixture.h"
#include "support/temp_dir.h"

namespace hullwatch::logger {
namespace {

using namespace platform::log;
using testkit::CaptureFd;
using testkit::MemoryOutput;
using testkit::Recorder;

class Logger : public testkit::RecordingLogger {};

// Level texts match debug, info and warn in any letter case. Anything else, the empty text
// included, falls back to warn and logs two warnings at Warn level, with the unknown text
// lowercased.
TEST_F(Logger, InitLevelTexts) {
  const std::string support = "support level is [debug,info,warn]";
  struct Case {
    const char* text;
    Level level;
    std::vector<std::string> warnings;
  } cases[] = {
      {"DEBUG", Level::Debug, {}},
      {"Info", Level::Info, {}},
      {"wArN", Level::Warn, {}},
      {"warning", Level::Warn, {"unknown log level: warning, use default level: warn", support}},
      {"error", Level::Warn, {"unknown log level: error, use default level: warn", support}},
      {"TRACE", Level::Warn, {"unknown log level: trace, use default level: warn", support}},
      {"", Level::Warn, {"unknown log level: , use default level: warn", support}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    entries_.clear();
    // Starts each case from Error, a level no input yields, so the check shows that Init itself
    // set the level.
    SetLevel(Level::Error);
    Init(nullptr, c.text);
    EXPECT_EQ(GetLevel(), c.level);
    EXPECT_EQ(Messages(), c.warnings);
    for (const auto& e : entries_) EXPECT_EQ(e.level, Level::Warn);
  }
  // Four unknown texts with two warnings each make 8 lines.
  EXPECT_EQ(out_.lines.size(), 8u);  // a null rotator leaves the output as it was
}

TEST_F(Logger, InitWithRotatorMovesLinesToTheFileInTheTemplateFormat) {
  testkit::TempDir tmp("hw-logger-init");
  const std::string path = tmp / "logs/hw.log";
  auto rotator = NewFileRotator(path, 10'000'000, std::chrono::hours(1));
  Init(rotator.get(), "bogus");
  Infof("filtered at warn");
  // Points at the Warnf call on the next line, whose caller location the last file line must
  // carry.
  const uint32_t line = __LINE__ + 1;
  Warnf("Server shutdown timed out");
  SetOutput(&out_);  // before the rotator goes away

  std::string text = testing::ReadFile(path);
  // The timestamp allows an optional fraction of seconds and either Z or a numeric offset.
  const std::string stamp =
      R"(\[WARNING\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)  )";
  std::regex want("^" + stamp + R"(\[\S*src/logger/logger\.cpp:\d+\]:  )" +
                  R"(unknown log level: bogus, use default level: warn\n)" + stamp +
                  R"(\[\S*src/logger/logger\.cpp:\d+\]:  support level is \[debug,info,warn\]\n)" +
                  stamp + R"(\[)" + __FILE__ + ":" + std::to_string(line) +
                  R"(\]:  Server shutdown timed out\n$)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  // Everything logged while the rotator was set went to the file and none of it to the recording
  // output.
  EXPECT_TRUE(out_.lines.empty());
}

TEST_F(Logger, LogOutputWritesStdoutThenLogsAtInfo) {
  // LogOutput writes the formatted text to stdout with no newline added, then logs it at Info; the
  // reported caller lies in logger.h.
  SetReportCaller(true);
  {
    CaptureFd stdout_capture(STDOUT_FILENO);
    LogOutput("Shutting down %s...", "server");
    EXPECT_EQ(stdout_capture.Text(), "Shutting down server...");
  }
  ASSERT_EQ(entries_.size(), 1u);
  EXPECT_EQ(entries_[0].level, Level::Info);
  EXPECT_EQ(entries_[0].message, "Shutting down server...");
  ASSERT_TRUE(entries_[0].caller);
  EXPECT_TRUE(entries_[0].caller->file.ends_with("logger/logger.h")) << entries_[0].caller->file;

  // At Warn the Info entry is filtered out, but stdout still gets the text.
  SetLevel(Level::Warn);
  CaptureFd stdout_capture(STDOUT_FILENO);
  LogOutput("Shutting down server...");
  EXPECT_EQ(stdout_capture.Text(), "Shutting down server...");
  EXPECT_EQ(entries_.size(), 1u);
}

}  // namespace
}  // namespace hullwatch::logger
