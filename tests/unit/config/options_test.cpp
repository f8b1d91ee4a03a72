/*
 * Checks how the scrape-URI and insecure options are parsed, validated and reported. Each case
 * parses a command line through the process-wide parser and runs CheckOptions. It then compares
 * the resulting scrape URI and the captured warnings in order. A function-local static in SetUp
 * makes RegisterOptions run once per process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "platform/flags/parser.h"
#include "support/log_capture.h"

namespace hullwatch::config {
namespace {

class OptionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda runs on the first SetUp only, so later tests reuse the options already on the
    // process-wide command line.
    static bool registered = [] {
      RegisterOptions();
      return true;
    }();
    (void)registered;
  }

  void Parse(std::vector<std::string> words) {
    // Parse expects the program name first, as in argv, so it is put in front of the option words.
    words.insert(words.begin(), "hullwatch");
    ASSERT_TRUE(platform::flags::CommandLine().Parse(words).proceed);
  }

  testkit::LogCapture log_;
};

using platform::log::Level;

// An invalid URI gives two warnings and falls back to the default, which is empty here, so the
// second message ends in a bare colon and space. A password in the URI is shown masked as xxxxx,
// and the insecure warning always follows any URI warnings.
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
    // The capture is shared by every case, so it is emptied before each one.
    log_.entries.clear();
    Parse(c.words);
    CheckOptions();
    EXPECT_EQ(ScrapeUri(), c.scrape_uri);
    EXPECT_EQ(log_.Lines(), c.logged);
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
