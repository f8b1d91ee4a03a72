/*
 * Tests the two readings of the exporter's YAML config file. LoadConfig fills a Config and only
 * logs what happened. Unpack decodes scrape_uri and insecure from the path set by -c into
 * config::Settings and returns any error to its caller. Each test writes its file into its own
 * temporary folder and compares both the decoded fields and the captured log lines.
 */
#include "exporter/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/flags/parser.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace hullwatch::exporter {
namespace {

using namespace std::chrono_literals;
using platform::log::Level;
using Lines = std::vector<std::pair<Level, std::string>>;

// Each test gets its own folder and a logger that records level and message.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = [] {
      RegisterOptions();
      return true;
    }();
    (void)registered;
  }

  // The path of a file holding `content`, or of no file at all.
  std::string File(const std::optional<std::string>& content, const std::string& name) {
    auto path = (dir_ / name).string();
    // With nullopt nothing is written but the path is still returned, which gives the missing-file
    // cases a path that does not exist; binary mode keeps the content byte for byte.
    if (content) std::ofstream(path, std::ios::binary) << *content;
    return path;
  }

  void UseConfigOption(const std::string& path) {
    // Passing -c through the parser is what points Unpack at the file; the assert confirms
    // ConfigPath picked it up.
    ASSERT_TRUE(platform::flags::CommandLine().Parse({"hullwatch", "-c", path}).proceed);
    ASSERT_EQ(ConfigPath(), path);
  }

  testkit::LogCapture log_;
  testkit::TempDir tmp_{"exporter-config"};
  std::filesystem::path dir_{tmp_.path()};
};

TEST_F(ConfigFile, ConfigOptionDefaultAndHelpLetter) {
  auto& parser = platform::flags::CommandLine();
  ASSERT_TRUE(parser.Parse({"hullwatch"}).proceed);
  // Without -c the default path applies, and the help text shows that default quoted after the
  // long option name.
  EXPECT_EQ(ConfigPath(), "/etc/quill-exporter/hullwatch.yaml");
  auto help = parser.Parse({"hullwatch", "-h"}, 80).err;
  EXPECT_NE(help.find("  -h, --help"), std::string::npos) << help;
  EXPECT_NE(help.find("  -c, --config=\"/etc/quill-exporter/hullwatch.yaml\"  \n"),
            std::string::npos)
      << help;
}

TEST_F(ConfigFile, FirstPassLogsAndKeepsWhatFits) {
  const Config defaults = DefaultConfig();
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    std::function<void(Config&)> change;
    std::function<Lines(const std::string& path)> logged;
  } cases[] = {
      {"missing", std::nullopt, [](Config&) {},
       [](const std::string& p) -> Lines {
         return {{Level::Error,
                  "Failed to read config file: open " + p + ": no such file or directory"},
                 {Level::Info, "Use default config"}};
       }},
      {"port", "port: 9100\n", [](Config& c) { c.Port = 9100; },
       [](const std::string& p) -> Lines {
         return {{Level::Info, "Loaded config file from: " + p},
                 {Level::Info, "CommonConfig file loaded"}};
       }},
      {"quoted-port", "port: \"9100\"\naddress: 0.0.0.0\nlog:\n  max_age: 7d\n  level: info\n",
       [](Config& c) {
         // Decoding fails on port and max_age, yet the fields that did decode stay set even though
         // the log says the default config is used.
         c.Address = "0.0.0.0";
         c.Logging.Level = "info";
       },
       [](const std::string&) -> Lines {
         return {{Level::Error,
                  "Failed to parse config file: yaml: unmarshal errors:\n"
                  "  line 1: cannot unmarshal !!str `9100` into int64\n"
                  "  line 4: cannot unmarshal !!str `7d` into time.Duration"},
                 {Level::Info, "Use default config"}};
       }},
      {"empty", "", [](Config&) {},
       [](const std::string& p) -> Lines {
         return {{Level::Info, "Loaded config file from: " + p},
                 {Level::Info, "CommonConfig file loaded"}};
       }},
      {"comments", "# nothing here\n", [](Config&) {},
       [](const std::string& p) -> Lines {
         return {{Level::Info, "Loaded config file from: " + p},
                 {Level::Info, "CommonConfig file loaded"}};
       }},
      {"null-log", "log:\nmetricspath: /x\nscrape_uri: 5\ninsecure: \"yes\"\n",
       [](Config& c) { c.Logging = {}; },
       [](const std::string& p) -> Lines {
         // A bare log: key empties the whole logging block. metricspath, scrape_uri and insecure
         // leave every compared field as it was.
         return {{Level::Info, "Loaded config file from: " + p},
                 {Level::Info, "CommonConfig file loaded"}};
       }},
      {"everything",
       "log:\n  level: info\n  log_path: /tmp/x.log\n  max_size: 1024\n  max_age: 168\n"
       "address: 0.0.0.0\nport: 0x1F90\nmetricsPath: /m\n",
       [](Config& c) {
         // The hex port 0x1F90 decodes to 8080, and a bare max_age of 168 becomes 168 nanoseconds,
         // while max_size stays the string 1024.
         c.Logging = {.Level = "info", .LogPath = "/tmp/x.log", .MaxSize = "1024", .MaxAge = 168ns};
         c.Address = "0.0.0.0";
         c.Port = 8080;
         c.MetricsPath = "/m";
       },
       [](const std::string& p) -> Lines {
         return {{Level::Info, "Loaded config file from: " + p},
                 {Level::Info, "CommonConfig file loaded"}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.entries.clear();
    std::string path = File(c.content, c.name + ".yaml");
    Config got = DefaultConfig();
    LoadConfig(path, got);
    // want starts from the defaults and adds only the case's changes, so any other field the
    // loader touched shows up as a difference.
    Config want = defaults;
    c.change(want);
    EXPECT_EQ(log_.Lines(), c.logged(path));
    EXPECT_EQ(got.Logging.Level, want.Logging.Level);
    EXPECT_EQ(got.Logging.LogPath, want.Logging.LogPath);
    EXPECT_EQ(got.Logging.MaxSize, want.Logging.MaxSize);
    EXPECT_EQ(got.Logging.MaxAge, want.Logging.MaxAge);
    EXPECT_EQ(got.Address, want.Address);
    EXPECT_EQ(got.Port, want.Port);
    EXPECT_EQ(got.MetricsPath, want.MetricsPath);
  }
}

TEST_F(ConfigFile, FirstPassSyntaxErrorDecodesNothing) {
  std::string path = File("port: 9100\naddress: a: b\n", "bad.yaml");
  Config got = DefaultConfig();
  LoadConfig(path, got);
  // A syntax error anywhere stops decoding altogether, so even the valid first line is not applied
  // and Port keeps its default 8080.
  EXPECT_EQ(got.Port, 8080);
  ASSERT_EQ(log_.Lines().size(), 2u);
  EXPECT_TRUE(log_.Lines()[0].second.starts_with("Failed to parse config file: yaml: line 2: "))
      << log_.Lines()[0].second;
  EXPECT_EQ(log_.Lines()[1], (std::pair<Level, std::string>{Level::Info, "Use default config"}));
}

TEST_F(ConfigFile, FirstPassReadFailureOfAFolder) {
  Config got = DefaultConfig();
  // The folder itself opens but cannot be read, so the message names read rather than open.
  LoadConfig(dir_.string(), got);
  EXPECT_EQ(log_.Lines(), (Lines{{Level::Error, "Failed to read config file: read " +
                                                    dir_.string() + ": is a directory"},
                                 {Level::Info, "Use default config"}}));
}

TEST_F(ConfigFile, SecondPass) {
  struct Case {
    std::string name;
    std::optional<std::string> content;
    config::Settings want;
    std::string error;  // empty: success
    std::function<Lines(const std::string& path)> logged;
  } cases[] = {
      {"missing",
       std::nullopt,
       {},
       "",
       [](const std::string& p) -> Lines {
         // Unlike the first pass, a missing file counts as success, and the default-config note is
         // logged at debug level.
         return {{Level::Error, p + " file not found"}, {Level::Debug, "Use default config"}};
       }},
      {"both",
       "scrape_uri: http://h:9/m\ninsecure: yes\nport: \"x\"\n",
       {.ScrapeUri = "http://h:9/m", .Insecure = true},
       "",
       [](const std::string&) -> Lines { return {}; }},
      {"quoted-yes",
       "insecure: \"yes\"\nscrape_uri: 1024\n",
       {.ScrapeUri = "1024"},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `yes` into bool",
       [](const std::string&) -> Lines { return {}; }},
      {"empty", "", {}, "EOF", [](const std::string&) -> Lines { return {}; }},
      {"comments", "# only\n", {}, "EOF", [](const std::string&) -> Lines { return {}; }},
      {"later-documents",
       "insecure: on\n---\n[",
       {.ScrapeUri = "", .Insecure = true},
       "",
       [](const std::string&) -> Lines { return {}; }},
  };
  // A bare yes or on decodes as true and unknown keys such as port are ignored. A quoted "yes"
  // fails as a string while the number 1024 still lands in ScrapeUri. An empty or comment-only
  // file fails with EOF, and only the first of several YAML documents is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.entries.clear();
    std::string path = File(c.content, c.name + ".yaml");
    UseConfigOption(path);
    config::Settings got;
    auto result = Unpack(got);
    if (c.error.empty()) {
      // The text after << is built only when the expectation fails, so error() is read only when
      // there is an error.
      EXPECT_TRUE(result.has_value()) << result.error().Text();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().Text(), c.error);
    }
    EXPECT_EQ(got.ScrapeUri, c.want.ScrapeUri);
    EXPECT_EQ(got.Insecure, c.want.Insecure);
    EXPECT_EQ(log_.Lines(), c.logged(path));
  }
}

TEST_F(ConfigFile, SecondPassSyntaxErrorAndFolder) {
  // The unclosed sequence makes the whole file fail to parse, so insecure: yes before it is not
  // applied.
  UseConfigOption(File("insecure: yes\nscrape_uri: [\n", "bad.yaml"));
  config::Settings got;
  auto result = Unpack(got);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Text().starts_with("yaml: line ")) << result.error().Text();
  EXPECT_FALSE(got.Insecure);

  UseConfigOption(dir_.string());
  result = Unpack(got);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "read " + dir_.string() + ": is a directory");
  // The capture was not cleared between the two calls, so this shows that neither failure logged
  // anything.
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ConfigFile, UnreadableFileFailsBothPasses) {
  // Root ignores file permissions, so the chmod to 0 would not make the file unreadable.
  if (::geteuid() == 0) GTEST_SKIP() << "root may read any file";
  std::string path = File("insecure: yes\n", "locked.yaml");
  ::chmod(path.c_str(), 0);
  Config common = DefaultConfig();
  LoadConfig(path, common);
  EXPECT_EQ(
      log_.Lines(),
      (Lines{{Level::Error, "Failed to read config file: open " + path + ": permission denied"},
             {Level::Info, "Use default config"}}));
  // Cleared so the next check sees only Unpack's output; an open failure is both logged and
  // returned, unlike the syntax and folder failures.
  log_.entries.clear();
  UseConfigOption(path);
  config::Settings settings;
  auto result = Unpack(settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "open " + path + ": permission denied");
  EXPECT_EQ(
      log_.Lines(),
      (Lines{{Level::Error, "Failed to open config file: open " + path + ": permission denied"}}));
}

}  // namespace
}  // namespace hullwatch::exporter
