/*
 * The help tests render the parser's help through Options at chosen widths and compare the result
 * with golden files in testdata. They also check the wrapping rule, the use of COLUMNS, the man
 * page as man renders it, and the bash completion script. The Process test runs the separately
 * built flags demo. It checks what MustParse writes and the exit status it returns. Shell and the
 * TempDir fixture support the tests that need an external program or a scratch folder.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "options.h"
#include "support/golden.h"

namespace hullwatch::platform::flags {
namespace {

using testing::Options;

// HW_SOURCE_DIR is a string macro glued to the literal, so the golden files are read from the
// source tree rather than the build folder.
const std::string kTestdata = HW_SOURCE_DIR "/tests/unit/platform/flags/testdata/";

void ExpectGolden(const std::string& name, const std::string& got) {
  testkit::ExpectGolden(kTestdata + name, got);
}

// Runs a shell command and returns what it wrote on both streams.
std::string Shell(const std::string& command) {
  // stderr is merged into the pipe and read as raw bytes, so trailing newlines stay in the result.
  // A failed popen returns a marker text instead of an empty string.
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

class TempDir : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so concurrent runs and separate tests
  // never share a folder. TearDown deletes it.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("flags-help-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST(Help, GoldenAtEightyColumns) {
  Options o;
  auto out = o.Parse({"--help"}, 80);
  EXPECT_EQ(out.exit_code, 0);
  ExpectGolden("help_80.txt", out.err);
}

TEST(Help, GoldenAtFortyColumns) {
  Options o;
  ExpectGolden("help_40.txt", o.Parse({"-h"}, 40).err);
}

// Above the width a line may hold only one word after its indent. The check finds the first space
// after the leading spaces, and npos means no second word.
TEST(Help, WrappedLinesStayWithinTheWidthUnlessOneWordIsWider) {
  for (int width : {40, 60, 80, 120}) {
    SCOPED_TRACE(width);
    Options o;
    std::istringstream lines(o.Parse({"-h"}, width).err);
    for (std::string line; std::getline(lines, line);) {
      // The config row's left text is too wide for the column and stands alone.
      if (line.find("--config=") != std::string::npos) continue;
      if (line.size() <= static_cast<std::size_t>(width)) continue;
      EXPECT_EQ(line.find(' ', line.find_first_not_of(' ')), std::string::npos) << line;
    }
  }
}

// COLUMNS=40 must give exactly the 40-column help. A non-integer value is compared with the
// 80-column text only when stderr is not a terminal. The previous value, or its absence, is
// restored at the end.
TEST(Help, WidthComesFromColumnsWhenItIsAnInteger) {
  const char* saved = std::getenv("COLUMNS");
  std::string saved_value = saved ? saved : "";
  Options o;
  std::string at40 = o.Parse({"-h"}, 40).err;
  std::string at80 = o.Parse({"-h"}, 80).err;
  ::setenv("COLUMNS", "40", 1);
  EXPECT_EQ(o.parser.Parse({"/x/hullwatch", "-h"}).err, at40);
  ::setenv("COLUMNS", "wide", 1);
  std::string fallback = o.parser.Parse({"/x/hullwatch", "-h"}).err;
  if (!::isatty(STDERR_FILENO)) {
    EXPECT_EQ(fallback, at80);
  }
  if (saved) {
    ::setenv("COLUMNS", saved_value.c_str(), 1);
  } else {
    ::unsetenv("COLUMNS");
  }
}

// Zero and negative widths both shrink the description column until each word sits on its own
// line, so "Show" ends its line alone.
TEST(Help, TinyWidthsPutOneWordPerLine) {
  for (int width : {0, -5}) {
    Options o;
    auto err = o.Parse({"-h"}, width).err;
    EXPECT_NE(err.find("  -h, --help                    Show\n"), std::string::npos) << err;
  }
}

// Apart from the warning check, the page must contain its standard sections, the flag with its
// placeholder and a default value. Hidden flags must not appear.
TEST_F(TempDir, ManPageRendersWithoutWarnings) {
  if (Shell("command -v man").empty()) GTEST_SKIP() << "man is not installed";
  Options o;
  std::string page = o.Parse({"--help-man"}).out;
  auto path = (dir_ / "hullwatch.1").string();
  std::ofstream(path) << page;
  std::string rendered = Shell("MANWIDTH=80 man --warnings -l " + path);
  EXPECT_EQ(rendered.find("warning"), std::string::npos) << rendered;
  for (const char* want : {"NAME", "SYNOPSIS", "hullwatch [<flags>]", "DESCRIPTION", "OPTIONS",
                           "-s, --scrape_uri=SCRAPE_URI", "--rate_limit_interval=1s",
                           "Ignore server certificate if using https, Default: false."}) {
    EXPECT_NE(rendered.find(want), std::string::npos) << want << " in\n" << rendered;
  }
  // Hidden options stay out of the page.
  EXPECT_EQ(rendered.find("Generate long help."), std::string::npos);
  EXPECT_EQ(rendered.find("completion"), std::string::npos);
}

// Each case sets COMP_WORDS and COMP_CWORD and calls the completion function, which prints
// COMPREPLY one per line. If the script did not register hullwatch, "unregistered" is added and
// the comparison fails.
TEST_F(TempDir, BashCompletionScriptCompletesOptionNames) {
  // The script calls the program back by the name typed, so use a copy named hullwatch.
  auto program = dir_ / "hullwatch";
  std::filesystem::copy_file(FLAGS_DEMO, program);
  std::string script = (dir_ / "complete.bash").string();
  ASSERT_EQ(std::system((program.string() + " --completion-script-bash > " + script).c_str()), 0);
  struct Case {
    std::string words;  // COMP_WORDS after the program
    int cword;
    std::string want;
  } cases[] = {
      {"--sc", 1, "--scrape_uri\n"},
      {"--rate_limit_s", 1, "--rate_limit_size\n"},
      {"--insecure --in", 2, ""},
      {"-s http://h --c", 3, "--config\n"},
      {"--use_ratelimit \"\"", 2,
       "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::string command = "bash -c 'source " + script + "; COMP_WORDS=(" + program.string() + " " +
                          c.words + "); COMP_CWORD=" + std::to_string(c.cword) +
                          "; _hullwatch_complete; for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; "
                          "done; complete -p hullwatch >/dev/null || echo unregistered'";
    EXPECT_EQ(Shell(command), c.want);
  }
}

// A fractional value for an int flag is expected to print as 2. An unknown flag prints the
// program's base name and exits 1, and the hidden --completion-bash prints matching flag names.
TEST(Process, MustParseWritesAndExits) {
  std::string demo = FLAGS_DEMO;
  struct Case {
    std::string args;
    std::string want;
    int status;
  } cases[] = {
      {"-s http://h --rate_limit_size=2.9",
       "scrape_uri=http://h insecure=0 config=/etc/quill-exporter/hullwatch.yaml interval=1s "
       "size=2 use=0\n",
       0},
      {"--bogus", "flags_demo: error: unknown long flag '--bogus', try --help\n", 1},
      {"--completion-bash --conf", "--config\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    FILE* p = ::popen((demo + " " + c.args + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose returns the child's wait status, so WEXITSTATUS is needed to get the exit code out of
    // it.
    int status = ::pclose(p);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
}

}  // namespace
}  // namespace hullwatch::platform::flags
