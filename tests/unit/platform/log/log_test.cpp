/*
 * Exercises the package-level logger through a recording fixture. The tests read entries_ as the
 * entries the formatter was given and out_.lines as the lines written to the output. Setting
 * out_.failures makes that many writes fail. Standard error is captured to see what the logger
 * reports when writing or formatting breaks. Together the tests cover filtering by level rank,
 * what an entry carries, recovery from failures, and the fallback to standard error.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "support/capture_fd.h"
#include "support/log_capture.h"
#include "support/logger_fixture.h"

namespace hullwatch::platform::log {
namespace {

using testkit::CaptureFd;
using testkit::MemoryOutput;
using testkit::Recorder;
using text::Error;

class Logger : public testkit::RecordingLogger {};

// Each case sets a threshold and logs one message per level; the expected list shows which ranks
// pass. Printf's "p" passes exactly when Info does: it is kept at Info and Debug and dropped at
// Warn and Error.
TEST_F(Logger, ThresholdFiltersByRank) {
  struct Case {
    Level threshold;
    std::vector<std::string> written;
  } cases[] = {
      {Level::Warn, {"e", "w"}},
      {Level::Info, {"e", "w", "i", "p"}},
      {Level::Debug, {"e", "w", "i", "p", "d"}},
      {Level::Error, {"e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.threshold));
    // Entries from earlier cases must be cleared, or they would be compared with this case's list.
    entries_.clear();
    SetLevel(c.threshold);
    EXPECT_EQ(GetLevel(), c.threshold);
    Errorf("e");
    Warnf("w");
    Infof("i");
    Printf("p");
    Debugf("d");
    EXPECT_EQ(Messages(), c.written);
  }
}

TEST_F(Logger, EntryCarriesMessageTimeFieldsAndCaller) {
  SetReportCaller(true);
  auto before = std::chrono::system_clock::now();
  // The expected caller line is computed from this line, so Errorf must stay directly below it and
  // the WithFields call directly below that, at line + 1.
  const uint32_t line = __LINE__ + 1;
  // %v renders the Error by its text, %d the integer and %q the string in double quotes, giving
  // the message expected below.
  Errorf("Failed to unpack config: %v (%d, %q)", Error("yaml: line 3"), 7, "x y");
  WithFields({{"method", std::string("GET")}, {"error", Error("daemon down")}}).Error("ping");
  auto after = std::chrono::system_clock::now();

  ASSERT_EQ(entries_.size(), 2u);
  const Entry& first = entries_[0];
  EXPECT_EQ(first.level, Level::Error);
  EXPECT_EQ(first.message, "Failed to unpack config: yaml: line 3 (7, \"x y\")");
  // The entry's time must fall between the two clock readings taken around the logging calls.
  EXPECT_TRUE(first.time >= before && first.time <= after);
  ASSERT_TRUE(first.caller);
  EXPECT_EQ(first.caller->file, __FILE__);
  EXPECT_EQ(first.caller->line, line);

  const Entry& second = entries_[1];
  EXPECT_EQ(second.message, "ping");
  ASSERT_TRUE(second.caller);
  EXPECT_EQ(second.caller->line, line + 1);
  EXPECT_EQ(second.fields.size(), 2u);
  EXPECT_EQ(std::get<std::string>(second.fields.at("method")), "GET");
  EXPECT_EQ(std::get<Error>(second.fields.at("error")).Text(), "daemon down");

  SetReportCaller(false);
  Infof("no caller");
  EXPECT_FALSE(entries_.back().caller);

  // With the threshold raised to Warn, an Info call made through WithFields is filtered too, so
  // the last entry is still "no caller".
  SetLevel(Level::Warn);
  WithFields({{"k", true}}).Info("filtered");
  EXPECT_EQ(entries_.back().message, "no caller");
}

TEST_F(Logger, FailedWriteIsReportedAndTheNextLineIsTried) {
  CaptureFd stderr_capture(STDERR_FILENO);
  // Only the first write fails. Its error goes once to standard error with the output's own text,
  // and the next line is written normally.
  out_.failures = 1;
  Infof("dropped");
  Infof("kept");
  EXPECT_EQ(stderr_capture.Text(),
            "Failed to write to log, write /var/log/hw.log: no space left on device\n");
  EXPECT_EQ(out_.lines, std::vector<std::string>{"kept\n"});
}

TEST_F(Logger, NothingEscapesIntoTheCaller) {
  CaptureFd stderr_capture(STDERR_FILENO);
  // A recorder that throws stands in for a broken formatter. Each throw must be caught inside the
  // logger, reported on its own line to standard error, and leave nothing in the output.
  SetFormatter(std::make_unique<Recorder>(&entries_, /*throws=*/true));
  EXPECT_NO_THROW(Errorf("boom"));
  EXPECT_NO_THROW(WithFields({{"k", int64_t{1}}}).Error("boom"));
  EXPECT_EQ(stderr_capture.Text(),
            "Failed to write to log, formatter broke\nFailed to write to log, formatter broke\n");
  EXPECT_TRUE(out_.lines.empty());
}

TEST_F(Logger, NullOutputRestoresStandardError) {
  CaptureFd stderr_capture(STDERR_FILENO);
  SetOutput(nullptr);
  Infof("to stderr");
  EXPECT_EQ(stderr_capture.Text(), "to stderr\n");
}

}  // namespace
}  // namespace hullwatch::platform::log
