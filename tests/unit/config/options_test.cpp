#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "logger/logger.h"
#include "platform/flags/parser.h"

namespace hullwatch::config {
namespace {

// Keeps the level and message of each entry.
class Recorder : public logger::Formatter {
 public:
  explicit Recorder(std::vector<std::pair<logger::Level, std::string>>* lines) : lines_(lines) {}
  std::string Format(const logger::Entry& e) override {
    lines_->emplace_back(e.level, e.message);
    return "";
  }

 private:
  std::vector<std::pair<logger::Level, std::string>>* lines_;
};

class NullOutput : public logger::Output {
 public:
  tl::expected<std::size_t, Error> Write(std::string_view line) override { return line.size(); }
};

class OptionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = [] {
      RegisterOptions();
      return true;
    }();
    (void)registered;
    logger::SetOutput(&out_);
    logger::SetFormatter(std::make_unique<Recorder>(&lines_));
    logger::SetLevel(logger::Level::Debug);
  }
  void TearDown() override { logger::SetOutput(nullptr); }

  void Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "hullwatch");
    ASSERT_TRUE(platform::flags::CommandLine().Parse(words).proceed);
  }

  NullOutput out_;
  std::vector<std::pair<logger::Level, std::string>> lines_;
};

using logger::Level;

TEST_F(OptionCheck, WarningsAndReplacement) {
  struct Case {
    std::vector<std::string> words;
    std::string scrape_uri;  // after the check
    std::vector<std::pair<Level, std::string>> logged;
  } cases[] = {
      {{}, "", {}},
      {{"-s", "http://localhost:8080/metrics"}, "http://localhost:8080/metrics", {}},
      {{"--scrape_uri=HTTPS://h/"}, "HTTPS://h/", {}},
      {{"-s", "ftp://h/x"},
       "",
       {{Level::Warn, "Invalid scrape uri: unsupported scheme: ftp"},
        {Level::Warn, "Use default scrape uri: "}}},
      {{"-s/metrics"},
       "",
       {{Level::Warn, "Invalid scrape uri: unsupported scheme: "},
        {Level::Warn, "Use default scrape uri: "}}},
      {{"-s", "foo"},
       "",
       {{Level::Warn,
         "Invalid scrape uri: invalid URI format: parse \"foo\": invalid URI for request"},
        {Level::Warn, "Use default scrape uri: "}}},
      {{"-s", "http://admin:hunter2@h:x/metrics"},
       "",
       {{Level::Warn,
         "Invalid scrape uri: invalid URI format: parse \"http://admin:xxxxx@h:x/metrics\": "
         "invalid port \":x\" after host"},
        {Level::Warn, "Use default scrape uri: "}}},
      {{"--insecure"},
       "",
       {{Level::Warn, "Insecure mode enabled, this is not recommended for production use."}}},
      {{"--no-insecure"}, "", {}},
      {{"--insecure", "-s", "ftp://h"},
       "",
       {{Level::Warn, "Invalid scrape uri: unsupported scheme: ftp"},
        {Level::Warn, "Use default scrape uri: "},
        {Level::Warn, "Insecure mode enabled, this is not recommended for production use."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    lines_.clear();
    Parse(c.words);
    CheckOptions();
    EXPECT_EQ(ScrapeUri(), c.scrape_uri);
    EXPECT_EQ(lines_, c.logged);
  }
}

TEST_F(OptionCheck, OptionsAreRegisteredWithTheirLettersAndHelp) {
  auto out = platform::flags::CommandLine().Parse({"hullwatch", "--help"}, 80);
  EXPECT_NE(out.err.find("  -s, --scrape_uri=SCRAPE_URI"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("      --insecure"), std::string::npos) << out.err;
  EXPECT_TRUE(DefaultScrapeUri().empty());
}

}  // namespace
}  // namespace hullwatch::config
