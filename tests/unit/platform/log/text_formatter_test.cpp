/*
 * Pins the exact text TextFormatter produces for an Entry. The plain form is key=value lines with
 * their quoting and escaping rules, level names, and sorted, prefixed fields. The coloured console
 * form has a padded message. The tests also check the terminal test on the entry's output
 * descriptor and the leading time key. Every expectation is a whole line including the final line
 * feed.
 */
#include "platform/log/text_formatter.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

namespace hullwatch::platform::log {
namespace {

// Sets only level, message and fields; every other member of the entry keeps its default.
Entry Make(std::string message, Fields fields = {}, Level level = Level::Info) {
  Entry e;
  e.level = level;
  e.message = std::move(message);
  e.fields = std::move(fields);
  return e;
}

// Both helpers pass true first, which leaves out the time key (the timestamp test passes false to
// get it). The second argument forces colour off or on instead of checking for a terminal.
std::string Plain(const Entry& e) { return TextFormatter(true, false).Format(e); }
std::string Colored(const Entry& e) { return TextFormatter(true, true).Format(e); }

TEST(ConsolePlain, MessageQuoting) {
  struct Case {
    std::string message;
    const char* want;
  } cases[] = {
      {"Stopping Server", "level=info msg=\"Stopping Server\"\n"},
      {"Az09-._/@^+", "level=info msg=Az09-._/@^+\n"},
      {"hullwatch version: 1.0\n", "level=info msg=\"hullwatch version: 1.0\\n\"\n"},
      {"", "level=info\n"},
      {"a=b", "level=info msg=\"a=b\"\n"},
      {"say \"hi\" \\ bye", "level=info msg=\"say \\\"hi\\\" \\\\ bye\"\n"},
      {"\a\b\f\r\t\v", "level=info msg=\"\\a\\b\\f\\r\\t\\v\"\n"},
      {std::string("nul\0\x1b", 5), "level=info msg=\"nul\\x00\\x1b\"\n"},
      {"bad\xff", "level=info msg=\"bad\\xff\"\n"},
      {"caf\xc3\xa9", "level=info msg=\"caf\xc3\xa9\"\n"},  // printable: unchanged, but quoted
      {"zw\xe2\x80\x8b", "level=info msg=\"zw\\u200b\"\n"},
      // Format characters beyond the BMP are escaped too; a no-break space is graphic.
      {"tag\xf3\xa0\x80\x81", "level=info msg=\"tag\\U000e0001\"\n"},
      {"k\xf0\x91\x82\xbd", "level=info msg=\"k\\U000110bd\"\n"},
      {"a\xc2\xa0"
       "b",
       "level=info msg=\"a\xc2\xa0"
       "b\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Plain(Make(c.message)), c.want);
  }
}

// Warn is written as "warning", and a value outside the enumerators, cast from 9, is written as
// "unknown".
TEST(ConsolePlain, LevelNames) {
  struct Case {
    Level level;
    const char* name;
  } cases[] = {
      {Level::Panic, "panic"}, {Level::Fatal, "fatal"},
      {Level::Error, "error"}, {Level::Warn, "warning"},
      {Level::Info, "info"},   {Level::Debug, "debug"},
      {Level::Trace, "trace"}, {static_cast<Level>(9), "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Plain(Make("m", {}, c.level)), std::string("level=") + c.name + " msg=m\n");
  }
}

// Keys are ordered by byte value, so uppercase Z precedes lowercase keys. A field named msg, level
// or time is written as fields.<key>, and the renamed field overwrites one already stored under
// that prefixed name. Values are rendered by kind: an error by its quoted text, 1e21 as 1e+21, and
// an empty variant as "<nil>".
TEST(ConsolePlain, FieldsSortedPrefixedAndRendered) {
  struct Case {
    const char* name;
    Fields fields;
    const char* want;
  } cases[] = {
      {"byte order of keys",
       {{"path", std::string("/healthz")}, {"method", std::string("GET")}, {"Z", true}},
       "level=error msg=m Z=true method=GET path=/healthz\n"},
      {"fixed keys get the prefix",
       {{"msg", std::string("x")}, {"level", std::string("y")}, {"time", std::string("z")}},
       "level=error msg=m fields.level=y fields.msg=x fields.time=z\n"},
      {"prefixed key replaces an existing one",
       {{"fields.msg", std::string("old")}, {"msg", std::string("new")}},
       "level=error msg=m fields.msg=new\n"},
      {"kinds",
       {{"a", Error("dial unix /var/run/docker.sock: connect: permission denied")},
        {"b", int64_t{-7}},
        {"c", int32_t{12}},
        {"d", 1.5},
        {"e", 1e21},
        {"f", std::monostate{}},
        {"g", false}},
       "level=error msg=m a=\"dial unix /var/run/docker.sock: connect: permission denied\" b=-7 "
       "c=12 d=1.5 e=1e+21 f=\"<nil>\" g=false\n"},
      {"empty value written as nothing",
       {{"k", std::string()}, {"l", std::string("x")}},
       "level=error msg=m k= l=x\n"},
      {"keys never quoted", {{"a key", std::string("v v")}}, "level=error msg=m a key=\"v v\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Plain(Make("m", c.fields, Level::Error)), c.want);
  }
}

// The level label is cut to four upper-case letters in its ANSI colour. The message is padded with
// spaces to 44 columns, e.g. "Disk" plus 40 spaces, and then one more space is written. Padding
// counts code points, so the two-byte character in the café case counts once. An embedded line
// feed counts as one column: "Stop\n" takes 5, leaving 39. A message longer than 44 is kept whole.
// Fields follow, each after a space, with keys in the level's colour.
TEST(ConsoleColored, LabelPaddingAndFields) {
  const std::string pad40(40, ' ');
  const std::string long_msg(50, 'x');
  struct Case {
    const char* name;
    Entry entry;
    std::string want;
  } cases[] = {
      {"warn label is cut to four", Make("Disk", {}, Level::Warn),
       "\x1b[33mWARN\x1b[0m Disk" + pad40 + " \n"},
      {"info", Make("Stop", {}, Level::Info), "\x1b[36mINFO\x1b[0m Stop" + pad40 + " \n"},
      {"error", Make("Stop", {}, Level::Error), "\x1b[31mERRO\x1b[0m Stop" + pad40 + " \n"},
      {"debug", Make("Stop", {}, Level::Debug), "\x1b[37mDEBU\x1b[0m Stop" + pad40 + " \n"},
      {"trailing line feed dropped", Make("Stop\n"), "\x1b[36mINFO\x1b[0m Stop" + pad40 + " \n"},
      {"only one line feed dropped", Make("Stop\n\n"),
       "\x1b[36mINFO\x1b[0m Stop\n" + std::string(39, ' ') + " \n"},
      {"long message whole, then one space", Make(long_msg),
       "\x1b[36mINFO\x1b[0m " + long_msg + " \n"},
      {"padding counts code points", Make("caf\xc3\xa9"),
       "\x1b[36mINFO\x1b[0m caf\xc3\xa9" + pad40 + " \n"},
      {"message unquoted", Make("a \"b\""),
       "\x1b[36mINFO\x1b[0m a \"b\"" + std::string(39, ' ') + " \n"},
      {"fields coloured, quoted, prefixed",
       Make("m", {{"path", std::string("/a b")}, {"msg", std::string("x")}}, Level::Error),
       "\x1b[31mERRO\x1b[0m m" + std::string(43, ' ') +
           "  \x1b[31mfields.msg\x1b[0m=x \x1b[31mpath\x1b[0m=\"/a b\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Colored(c.entry), c.want);
  }
}

// Given only one constructor argument, the formatter decides on colour itself: the pty slave
// counts as a terminal, while a pipe's write end and -1 do not.
TEST(ConsoleTerminal, ColouredExactlyWhenOutputIsATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  struct Case {
    const char* name;
    int fd;
    bool colored;
  } cases[] = {{"pty", slave, true}, {"pipe", pipefd[1], false}, {"no descriptor", -1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextFormatter f(true);
    Entry e = Make("m");
    e.output_fd = c.fd;
    EXPECT_EQ(f.Format(e).rfind("\x1b[", 0) == 0, c.colored);
  }
  // The decision is taken at the first line and kept.
  TextFormatter f(true);
  Entry e = Make("m");
  e.output_fd = pipefd[1];
  EXPECT_EQ(f.Format(e), "level=info msg=m\n");
  // The same formatter stays plain even though the descriptor is now the terminal, because it
  // decided on the earlier pipe.
  e.output_fd = slave;
  EXPECT_EQ(f.Format(e), "level=info msg=m\n");
  for (int fd : {master, slave, pipefd[0], pipefd[1]}) close(fd);
}

TEST(ConsolePlain, TimestampKeyFirstWhenEnabled) {
  // Fixing TZ to UTC and calling tzset keeps the rendered time independent of the host's zone.
  setenv("TZ", "UTC0", 1);
  tzset();
  Entry e = Make("Stopping Server");
  // The 250 ms fraction does not appear: the stamp is written in whole seconds, quoted, with a
  // trailing Z, and time comes before level.
  e.time = std::chrono::system_clock::time_point(std::chrono::seconds(1709622489) +
                                                 std::chrono::milliseconds(250));
  EXPECT_EQ(TextFormatter(false, false).Format(e),
            "time=\"2024-03-05T07:08:09Z\" level=info msg=\"Stopping Server\"\n");
}

}  // namespace
}  // namespace hullwatch::platform::log
