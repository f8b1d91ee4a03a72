/*
 * Exercises the flag parser through the Options fixture, which registers the exporter's options
 * and puts a start path before the typed words. Each table-driven test builds a fresh Options for
 * each case, parses, and checks the Outcome: whether parsing may proceed, the exit code, the text
 * for standard output and the text for standard error. Parsed values are compared through
 * ExpectValues. The cases cover accepted and rejected syntax, and the order in which reading
 * errors, help, hidden options and conversion errors win. They also cover the program name,
 * re-parsing, registration errors, '@' argument files with their size and nesting limits, and
 * completion output.
 */
#include "platform/flags/parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

// Cases name only the values they change; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hullwatch::platform::flags {
namespace {

using namespace std::chrono_literals;
using testing::Options;

// Builds the one error line that a rejected parse writes to err. The name is fixed to hullwatch
// because Options::Parse always starts from /usr/local/bin/hullwatch, so this only fits parses
// made through Options.
std::string ErrorLine(const std::string& message) {
  return "hullwatch: error: " + message + ", try --help\n";
}

// The values after a successful parse; unset fields keep the defaults.
struct Values {
  std::string scrape_uri;
  bool insecure = false;
  // Must equal the default passed to parser.String for config in Options, or every case that
  // leaves config unset fails.
  std::string config = "/etc/quill-exporter/hullwatch.yaml";
  // Matches the "1s" default text of rate_limit_interval, after conversion to nanoseconds.
  std::chrono::nanoseconds interval = 1s;
  int64_t size = 100;
  // Switches are registered without a default, so both insecure and use read false after a parse
  // that does not name them.
  bool use = false;
};

// The help switch has no field in Values, so only the six bound values are compared.
void ExpectValues(const Options& o, const Values& v) {
  EXPECT_EQ(*o.scrape_uri, v.scrape_uri);
  EXPECT_EQ(*o.insecure, v.insecure);
  EXPECT_EQ(*o.config, v.config);
  EXPECT_EQ(*o.interval, v.interval);
  EXPECT_EQ(*o.size, v.size);
  EXPECT_EQ(*o.use, v.use);
}

TEST(Parser, ValuesAreEmptyUntilParsingAppliesDefaults) {
  Options o;
  // Before any parse the bound values are empty or zero, even for options that have defaults; the
  // defaults are written only by Parse.
  EXPECT_EQ(*o.config, "");
  EXPECT_EQ(*o.interval, 0s);
  EXPECT_EQ(*o.size, 0);
  // An empty word list still runs a full parse, and that parse is what applies every default.
  auto out = o.Parse({});
  EXPECT_TRUE(out.proceed);
  EXPECT_EQ(out.err, "");
  ExpectValues(o, {});
}

// A short flag with a joined value keeps everything after its letter, so "-s=x" gives "=x". A long
// flag splits at the first '=' only, so "--scrape_uri=a=b" gives "a=b". A value joined by '=' may
// start with '-', and "--no-" switches a bool off.
TEST(Parser, AcceptedSyntax) {
  struct Case {
    std::vector<std::string> words;
    // Int options are read as a number and then truncated toward zero. For example "2.9" gives 2,
    // "-2.9" gives -2, ".5" gives 0 and "1e3" gives 1000.
    Values want;
  } cases[] = {
      {{"--config=/tmp/a.yaml"}, {.config = "/tmp/a.yaml"}},
      {{"--config", "/tmp/a.yaml"}, {.config = "/tmp/a.yaml"}},
      {{"--config="}, {.config = ""}},
      {{"--scrape_uri=-x"}, {.scrape_uri = "-x"}},
      {{"--scrape_uri=a=b"}, {.scrape_uri = "a=b"}},
      {{"-shttp://h:1/m"}, {.scrape_uri = "http://h:1/m"}},
      {{"-s", "http://h"}, {.scrape_uri = "http://h"}},
      {{"-s=x"}, {.scrape_uri = "=x"}},
      {{"-c", "a.yaml", "-s", "u"}, {.scrape_uri = "u", .config = "a.yaml"}},
      {{"--insecure"}, {.insecure = true}},
      {{"--no-insecure"}, {.insecure = false}},
      {{"--use_ratelimit", "--insecure"}, {.insecure = true, .use = true}},
      {{"--no-use_ratelimit"}, {}},
      {{"--rate_limit_size=2.9"}, {.size = 2}},
      {{"--rate_limit_size=1e3"}, {.size = 1000}},
      {{"--rate_limit_size=-5"}, {.size = -5}},
      {{"--rate_limit_size=-2.9"}, {.size = -2}},
      {{"--rate_limit_size", "+7"}, {.size = 7}},
      {{"--rate_limit_size=.5"}, {.size = 0}},
      {{"--rate_limit_interval=1m30s"}, {.interval = 90s}},
      {{"--rate_limit_interval=0"}, {.interval = 0s}},
      {{"--rate_limit_interval=-1.5h"}, {.interval = -90min}},
      {{"--"}, {}},
  };
  // A new Options for each case keeps one case's values and repeat checks away from the next;
  // SCOPED_TRACE prints the words when an expectation fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Options o;
    auto out = o.Parse(c.words);
    EXPECT_TRUE(out.proceed);
    EXPECT_EQ(out.err, "");
    ExpectValues(o, c.want);
  }
}

// A separate word that starts with '-' is taken as a flag, never as a value. So "--rate_limit_size
// -5" fails although "=-5" is accepted, and "--" cannot be a value either. A switch given "=text"
// reports that text as an unexpected positional word. Naming a flag twice fails even when the two
// names differ, such as --insecure and --no-insecure, or -c and --config. "1e19" is out of range
// because it is larger than the int64 maximum of 9223372036854775807.
TEST(Parser, RejectedSyntaxPrintsOneErrorLineAndExitsOne) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus=1"}, "unknown long flag '--bogus'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--no-config=x"}, "unknown long flag '--no-config'"},
      {{"--Config=x"}, "unknown long flag '--Config'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-S", "u"}, "unknown short flag '-S'"},
      {{"-"}, "unknown short flag '-'"},
      {{"-hx"}, "unknown short flag '-x'"},
      {{"-\xC3\xA9"}, "unknown short flag '-\xC3\xA9'"},
      {{"--scrape_uri"}, "expected argument for flag '--scrape_uri'"},
      {{"--scrape_uri", "-x"}, "expected argument for flag '--scrape_uri'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"-s"}, "expected argument for flag '-s'"},
      {{"--rate_limit_size", "-5"}, "expected argument for flag '--rate_limit_size'"},
      {{"-c", "--"}, "expected argument for flag '-c'"},
      {{"--insecure=true"}, "unexpected true"},
      {{"--insecure=false"}, "unexpected false"},
      {{"--insecure", "extra"}, "unexpected extra"},
      {{"extra"}, "unexpected extra"},
      {{"--", "--insecure"}, "unexpected --insecure"},
      {{"--insecure", "--no-insecure"}, "flag 'insecure' cannot be repeated"},
      {{"-c", "a", "--config=b"}, "flag 'config' cannot be repeated"},
      {{"--rate_limit_interval=90"}, "time: missing unit in duration \"90\""},
      {{"--rate_limit_interval="}, "time: invalid duration \"\""},
      {{"--rate_limit_size=abc"}, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {{"--rate_limit_size=0x10"}, "strconv.ParseFloat: parsing \"0x10\": invalid syntax"},
      {{"--rate_limit_size=NaN"}, "strconv.ParseFloat: parsing \"NaN\": invalid syntax"},
      {{"--rate_limit_size="}, "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {{"--rate_limit_size=1e19"}, "strconv.ParseFloat: parsing \"1e19\": value out of range"},
      // The first bad value in typed order is the one reported.
      {{"--rate_limit_size=x", "--rate_limit_interval=y"},
       "strconv.ParseFloat: parsing \"x\": invalid syntax"},
  };
  // Every rejection must exit with code 1, write nothing to out, and write exactly one ErrorLine
  // to err.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Options o;
    auto out = o.Parse(c.words);
    EXPECT_FALSE(out.proceed);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, ErrorLine(c.message));
  }
}

// Errors found while reading the words are reported even when -h is present, wherever it stands.
// These are unknown flags, stray positionals, missing values and a bare '@'. Bad conversions and
// repeated flags are checked only after help, so with -h present the help wins over them.
TEST(Parser, ReadErrorsWinOverHelpButConversionErrorsDoNot) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> error;  // nullopt: the help is written
  } cases[] = {
      {{"-h"}, std::nullopt},
      {{"--help", "--insecure", "-s", "http://h"}, std::nullopt},
      {{"-hs", "http://h"}, std::nullopt},
      {{"--bogus", "--help"}, "unknown long flag '--bogus'"},
      {{"--help", "--bogus"}, "unknown long flag '--bogus'"},
      {{"-h", "extra"}, "unexpected extra"},
      {{"-h", "--insecure=true"}, "unexpected true"},
      {{"-h", "-s"}, "expected argument for flag '-s'"},
      {{"-h", "@"}, "expected @ file to expand arguments from"},
      {{"-h", "--rate_limit_interval=90"}, std::nullopt},
      {{"--rate_limit_size=x", "-h"}, std::nullopt},
      {{"--insecure", "--insecure", "-h"}, std::nullopt},
      {{"-h", "--help"}, std::nullopt},
      {{"--no-help"}, ""},  // switched off: parsing proceeds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Options o;
    auto out = o.Parse(c.words);
    // Help is written to err, not out; it exits 0 and does not proceed.
    if (!c.error) {
      EXPECT_FALSE(out.proceed);
      EXPECT_EQ(out.exit_code, 0);
      EXPECT_EQ(out.out, "");
      EXPECT_TRUE(out.err.starts_with("usage: hullwatch [<flags>]\n\nFlags:\n")) << out.err;
    } else if (c.error->empty()) {
      EXPECT_TRUE(out.proceed);
    } else {
      EXPECT_EQ(out.exit_code, 1);
      EXPECT_EQ(out.err, ErrorLine(*c.error));
    }
  }
}

// The name shown in errors and in usage is the last element of the start path. A trailing slash is
// dropped first, so "/opt/x/bin/" gives "bin", and an empty start path gives ".".
TEST(Parser, ProgramNameIsTheLastElementOfTheStartPath) {
  struct Case {
    std::string start;
    std::string name;
  } cases[] = {
      {"/usr/bin/hullwatch", "hullwatch"},
      {"./hw", "hw"},
      {"hullwatch", "hullwatch"},
      {"/opt/x/bin/", "bin"},
      {"", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    Options o;
    // Calls parser.Parse directly because Options::Parse would put its own start path first.
    auto err = o.parser.Parse({c.start, "--x"}).err;
    EXPECT_EQ(err, c.name + ": error: unknown long flag '--x', try --help\n");
    auto help = o.parser.Parse({c.start, "-h"}, 80).err;
    EXPECT_TRUE(help.starts_with("usage: " + c.name + " [<flags>]\n")) << help;
  }
}

// The second parse with no words brings scrape_uri back to empty and insecure back to false, so a
// parse never keeps values from an earlier one.
TEST(Parser, ParsingAgainStartsFromEmptyValues) {
  Options o;
  ASSERT_TRUE(o.Parse({"-s", "http://h", "--insecure"}).proceed);
  ASSERT_TRUE(o.Parse({}).proceed);
  ExpectValues(o, {});
}

// "config" and the letter 's' are already taken by Options, and "nope" was never registered, so
// each call throws logic_error rather than returning an Outcome.
TEST(Parser, RegistrationMistakesAreProgrammingErrors) {
  Options o;
  EXPECT_THROW(o.parser.String("config", "again"), std::logic_error);
  EXPECT_THROW(o.parser.Bool("other", "taken letter", 's'), std::logic_error);
  EXPECT_THROW(o.parser.SetLetter("nope", 'n'), std::logic_error);
}

// A default is converted like typed text only when the option is absent. The bad default "many"
// therefore fails a bare parse but is never converted once --n=3 gives a value.
TEST(Parser, BadDefaultIsReportedWhenTheOptionIsNotGiven) {
  Parser p;
  p.Int("n", "a number", '\0', "many");
  EXPECT_EQ(p.Parse({"prog"}).err,
            "prog: error: strconv.ParseFloat: parsing \"many\": invalid syntax, try --help\n");
  EXPECT_TRUE(p.Parse({"prog", "--n=3"}).proceed);
}

// Each test writes its "@" files in a folder of its own.
class ArgumentFiles : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so concurrent runs and separate tests
  // use different folders; remove_all first clears anything left from an earlier run.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("flags-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps "\r\n" exactly as written. The temporary stream is flushed and closed at the
  // end of its statement, so the file is complete before its path is returned.
  std::string Write(const std::string& name, const std::string& content) {
    auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

// Each line of an '@' file becomes one word, spliced in where the '@' word stood. A line starting
// with '#' is skipped and a trailing '\r' is dropped. Spaces inside a line stay part of the word,
// and a line starting with '@' is expanded in turn.
TEST_F(ArgumentFiles, LinesAreWordsReadInPlace) {
  std::string inner = Write("inner", "--rate_limit_size\n42\n");
  std::string outer = Write("outer",
                            "# a comment line\n"
                            "--scrape_uri\r\n"
                            "http://h/ with blank\n"
                            "@" +
                                inner +
                                "\n"
                                "  # not a comment: a value\n");
  // The last line is the value of -c, typed after the file.
  Options o;
  // Fails because the last line of outer begins with spaces, so it is not a comment; it is a
  // positional word.
  auto out = o.Parse({"--insecure", "@" + outer});
  EXPECT_EQ(out.err, ErrorLine("unexpected   # not a comment: a value"));

  // The file ends in "-c" with no newline, and its value is the next typed word, x.yaml. Words
  // from files and typed words form one sequence.
  std::string ok = Write("ok", "--scrape_uri\nhttp://h/ with blank\n@" + inner + "\n-c");
  Options p;
  out = p.Parse({"--insecure", "@" + ok, "x.yaml"});
  ASSERT_TRUE(out.proceed) << out.err;
  ExpectValues(
      p, {.scrape_uri = "http://h/ with blank", .insecure = true, .config = "x.yaml", .size = 42});
}

// A blank line is a word with no text. After --scrape_uri it becomes an empty value; after a
// switch it is an empty positional, which is why the error ends in a space.
TEST_F(ArgumentFiles, EmptyLinesAreEmptyWords) {
  Options o;
  auto out = o.Parse({"@" + Write("a", "--scrape_uri\n\n")});
  ASSERT_TRUE(out.proceed) << out.err;
  EXPECT_EQ(*o.scrape_uri, "");
  Options p;
  EXPECT_EQ(p.Parse({"@" + Write("b", "--insecure\n\n--use_ratelimit\n")}).err,
            ErrorLine("unexpected "));
}

// A single line of 64*1024 bytes is too long, while one byte less fits. A file may hold at most 1
// MiB, which also stops /dev/zero. A file that names itself hits the nesting limit. The directory
// case opens but fails on read.
TEST_F(ArgumentFiles, Failures) {
  std::string missing = (dir_ / "missing").string();
  std::string self = (dir_ / "self").string();
  Write("self", "@" + self + "\n");
  std::string huge = Write("huge", "--scrape_uri\n" + std::string(64 * 1024, 'a') + "\n");
  std::string fits = Write("fits", "--scrape_uri\n" + std::string(64 * 1024 - 1, 'a') + "\n");
  // Short lines, so only the size of the file is wrong.
  std::string lines;
  while (lines.size() < 2 * 1024 * 1024) lines += "--insecure\n";
  std::string big = Write("big", lines);
  // Exactly 1 MiB: comment lines, then a last word.
  std::string comments;
  // 1023 lines of 1024 bytes ('#', 1022 'c', newline) make 1047552 bytes. The last comment line
  // adds 1023 bytes and "x" adds 1, for 1048576 bytes: exactly 1 MiB.
  for (int i = 0; i < 1023; ++i) comments += "#" + std::string(1022, 'c') + "\n";
  std::string mib = Write("mib", comments + "#" + std::string(1021, 'c') + "\nx");
  struct Case {
    std::vector<std::string> words;
    std::string message;  // empty: accepted
  } cases[] = {
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@" + missing},
       "failed to open arguments file \"" + missing + "\": open " + missing +
           ": no such file or directory"},
      {{"@" + dir_.string()},
       "failed to read arguments from \"" + dir_.string() + "\": read " + dir_.string() +
           ": is a directory"},
      {{"@" + huge}, "failed to read arguments from \"" + huge + "\": token too long"},
      {{"@" + fits}, ""},
      {{"@" + big}, "failed to read arguments from \"" + big + "\": file is larger than 1 MiB"},
      {{"@/dev/zero"}, "failed to read arguments from \"/dev/zero\": file is larger than 1 MiB"},
      {{"@" + mib}, "unexpected x"},  // exactly 1 MiB is read
      {{"@" + self},
       "failed to read arguments from \"" + self + "\": too many nested argument files"},
      // After "--" a word is a positional argument, "@" or not.
      {{"--", "@" + missing}, "unexpected @" + missing},
      // A value word is read from the file too.
      {{"--config", "@" + missing},
       "failed to open arguments file \"" + missing + "\": open " + missing +
           ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Options o;
    auto out = o.Parse(c.words);
    // An empty message marks a file that must be accepted, which here is the line one byte under
    // the limit.
    if (c.message.empty()) {
      EXPECT_TRUE(out.proceed) << out.err;
    } else {
      EXPECT_EQ(out.exit_code, 1);
      EXPECT_EQ(out.err, ErrorLine(c.message));
    }
  }
}

// The hidden options write to out, leave err empty and exit 0. They act before help and before
// conversion errors, but an error found while reading the words still wins over them.
TEST(HiddenOptions, WriteToStandardOutputAndExitZero) {
  Options help;
  // The -h text is taken from err because --help-long must print that same text to out.
  std::string help_text = help.Parse({"-h"}).err;
  struct Case {
    std::vector<std::string> words;
    std::string starts_with;
  } cases[] = {
      {{"--help-long"}, help_text},
      {{"--help-man"}, ".TH HULLWATCH 1\n"},
      {{"--completion-script-bash"}, "# bash completion for hullwatch\n"},
      {{"--completion-script-zsh"}, "#compdef hullwatch\n"},
      // Hidden options act before help and before conversions.
      {{"--rate_limit_size=x", "-h", "--help-man"}, ".TH HULLWATCH 1\n"},
      {{"--completion-bash", "--bogus", "--sc"}, "--scrape_uri\n"},
      // Without a version set, the program name alone.
      {{"--version", "-h", "--rate_limit_size=x"}, "hullwatch\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Options o;
    auto out = o.Parse(c.words);
    EXPECT_FALSE(out.proceed);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(out.out.starts_with(c.starts_with)) << out.out;
  }
  // --bogus is a reading error, so it beats --help-man even though --help-man came first.
  Options o;
  EXPECT_EQ(o.Parse({"--help-man", "--bogus"}).err, ErrorLine("unknown long flag '--bogus'"));
}

// SetVersion makes --version print the name and version from its arguments instead of the program
// name alone.
TEST(HiddenOptions, VersionPrintsNameAndVersionOnly) {
  Options o;
  o.parser.SetVersion("hullwatch", "1.2.3");
  auto out = o.Parse({"--version"});
  EXPECT_FALSE(out.proceed);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "hullwatch version 1.2.3\n");
  EXPECT_EQ(out.err, "");
  // A switch like the others: no value, no letter, errors in the words still win.
  EXPECT_EQ(o.Parse({"--version=yes"}).err, ErrorLine("unexpected yes"));
  EXPECT_EQ(o.Parse({"-v"}).err, ErrorLine("unknown short flag '-v'"));
  EXPECT_EQ(o.Parse({"--version", "extra"}).err, ErrorLine("unexpected extra"));
  // Hidden: neither in the help nor offered as a completion.
  EXPECT_EQ(o.Parse({"-h"}).err.find("version"), std::string::npos);
  // Prefix "--v" finds nothing, which shows --version is not a completion candidate.
  EXPECT_EQ(o.Parse({"--completion-bash", "--v"}).out, "");
}

// --completion-bash lists the long flags that start with the last typed word, one per line, with
// help first. The rest follow registration order, and member initializers run before the
// constructor body, so scrape_uri, insecure and config come before the three added in Options(). A
// flag already given is not offered again, so "--sc" after "-s" gives nothing. When the last word
// is a flag's value or a positional, nothing is offered.
TEST(HiddenOptions, CompletionCandidates) {
  struct Case {
    std::vector<std::string> typed;
    std::string want;
  } cases[] = {
      {{},
       "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n"
       "--use_ratelimit\n"},
      {{"--rate"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--insecure", "--i"}, ""},
      {{"-s", "http://h", "--sc"}, ""},
      {{"--config", ""}, ""},  // a value: the shell completes file names
      {{"-c", "/e"}, ""},
      {{"foo"}, ""},
      {{"--help-"}, ""},  // hidden options are not offered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    Options o;
    // The completion switch goes first; the typed words follow, and the last of them is the prefix
    // being completed.
    std::vector<std::string> words{"--completion-bash"};
    words.insert(words.end(), c.typed.begin(), c.typed.end());
    EXPECT_EQ(o.Parse(words).out, c.want);
  }
}

}  // namespace
}  // namespace hullwatch::platform::flags
