#include "logger/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <vector>

#include "capture_fd.h"
#include "logger/filerotator.h"
#include "rotator_fixture.h"

namespace hullwatch::logger {
namespace {

using testing::CaptureFd;

class MemoryOutput : public Output {
 public:
  tl::expected<std::size_t, Error> Write(std::string_view line) override {
    if (failures > 0) {
      --failures;
      return tl::unexpected(Error("write /var/log/hw.log: no space left on device"));
    }
    lines.emplace_back(line);
    return line.size();
  }
  std::vector<std::string> lines;
  int failures = 0;
};

// Keeps every entry it formats; the line is the message.
class Recorder : public Formatter {
 public:
  explicit Recorder(std::vector<Entry>* entries, bool throws = false)
      : entries_(entries), throws_(throws) {}
  std::string Format(const Entry& entry) override {
    if (throws_) throw std::runtime_error("formatter broke");
    entries_->push_back(entry);
    return entry.message + "\n";
  }

 private:
  std::vector<Entry>* entries_;
  bool throws_;
};

class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOutput(&out_);
    SetFormatter(std::make_unique<Recorder>(&entries_));
    SetLevel(Level::Info);
    SetReportCaller(false);
  }
  void TearDown() override { SetOutput(nullptr); }

  std::vector<std::string> Messages() const {
    std::vector<std::string> m;
    for (const auto& e : entries_) m.push_back(e.message);
    return m;
  }

  MemoryOutput out_;
  std::vector<Entry> entries_;
};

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
  const uint32_t line = __LINE__ + 1;
  Errorf("Failed to unpack config: %v (%d, %q)", Error("yaml: line 3"), 7, "x y");
  WithFields({{"method", std::string("GET")}, {"error", Error("daemon down")}}).Error("ping");
  auto after = std::chrono::system_clock::now();

  ASSERT_EQ(entries_.size(), 2u);
  const Entry& first = entries_[0];
  EXPECT_EQ(first.level, Level::Error);
  EXPECT_EQ(first.message, "Failed to unpack config: yaml: line 3 (7, \"x y\")");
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

  SetLevel(Level::Warn);
  WithFields({{"k", true}}).Info("filtered");
  EXPECT_EQ(entries_.back().message, "no caller");
}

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
    SetLevel(Level::Error);
    Init(nullptr, c.text);
    EXPECT_EQ(GetLevel(), c.level);
    EXPECT_EQ(Messages(), c.warnings);
    for (const auto& e : entries_) EXPECT_EQ(e.level, Level::Warn);
  }
  EXPECT_EQ(out_.lines.size(), 8u);  // a null rotator leaves the output as it was
}

TEST_F(Logger, InitWithRotatorMovesLinesToTheFileInTheTemplateFormat) {
  char tmpl[] = "/tmp/hw_logger_init_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/logs/hw.log";
  auto rotator = NewFileRotator(path, 10'000'000, std::chrono::hours(1));
  Init(rotator.get(), "bogus");
  Infof("filtered at warn");
  const uint32_t line = __LINE__ + 1;
  Warnf("Server shutdown timed out");
  SetOutput(&out_);  // before the rotator goes away

  std::string text = testing::ReadFile(path);
  const std::string stamp =
      R"(\[WARNING\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)  )";
  std::regex want("^" + stamp + R"(\[\S*src/logger/logger\.cpp:\d+\]:  )" +
                  R"(unknown log level: bogus, use default level: warn\n)" + stamp +
                  R"(\[\S*src/logger/logger\.cpp:\d+\]:  support level is \[debug,info,warn\]\n)" +
                  stamp + R"(\[)" + __FILE__ + ":" + std::to_string(line) +
                  R"(\]:  Server shutdown timed out\n$)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  EXPECT_TRUE(out_.lines.empty());
  std::filesystem::remove_all(tmpl);
}

TEST_F(Logger, LogOutputWritesStdoutThenLogsAtInfo) {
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

  SetLevel(Level::Warn);
  CaptureFd stdout_capture(STDOUT_FILENO);
  LogOutput("Shutting down server...");
  EXPECT_EQ(stdout_capture.Text(), "Shutting down server...");
  EXPECT_EQ(entries_.size(), 1u);
}

TEST_F(Logger, FailedWriteIsReportedAndTheNextLineIsTried) {
  CaptureFd stderr_capture(STDERR_FILENO);
  out_.failures = 1;
  Infof("dropped");
  Infof("kept");
  EXPECT_EQ(stderr_capture.Text(),
            "Failed to write to log, write /var/log/hw.log: no space left on device\n");
  EXPECT_EQ(out_.lines, std::vector<std::string>{"kept\n"});
}

TEST_F(Logger, NothingEscapesIntoTheCaller) {
  CaptureFd stderr_capture(STDERR_FILENO);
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
}  // namespace hullwatch::logger
