/*
 * Checks the text the log formatter builds from an entry by filling a template with the level
 * name, timestamp, caller, rendered fields and message. Every entry is made at the same fixed
 * instant with the zone forced to UTC, so expected lines are written out in full. Custom templates
 * and time layouts are set on a fresh Formatter per case.
 */
#include "formatter/formatter.h"

#include <gtest/gtest.h>

#include "support/tz_guard.h"

namespace hullwatch::formatter {
namespace {

using testkit::At;
using testkit::TzGuard;

using platform::log::Caller;
using platform::log::Entry;
using platform::log::Level;

class TemplateFormatter : public ::testing::Test {
 protected:
  // Declared before formatter_, so the zone is set before the formatter is built and restored only
  // after it is gone.
  TzGuard tz_{"UTC0"};
  Formatter formatter_;

  static Entry Make(std::string message, std::optional<Caller> caller = std::nullopt,
                    platform::log::Fields fields = {}, Level level = Level::Info) {
    Entry e;
    e.level = level;
    e.time = At();
    e.message = std::move(message);
    e.fields = std::move(fields);
    e.caller = std::move(caller);
    return e;
  }
};

TEST_F(TemplateFormatter, LevelNames) {
  // A level outside the named ones prints UNKNOWN, and Warn prints WARNING in full.
  struct Case {
    Level level;
    const char* name;
  } cases[] = {
      {Level::Panic, "PANIC"}, {Level::Fatal, "FATAL"},
      {Level::Error, "ERROR"}, {Level::Warn, "WARNING"},
      {Level::Info, "INFO"},   {Level::Debug, "DEBUG"},
      {Level::Trace, "TRACE"}, {static_cast<Level>(42), "UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatter_.Format(Make("m", std::nullopt, {}, c.level)),
              std::string("[") + c.name + "] 2024-03-05T07:08:09Z  :  m\n");
  }
}

TEST_F(TemplateFormatter, DefaultTemplateShape) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    Entry entry;
    const char* want;
  } cases[] = {
      {"caller", Make("Server is running", Caller{"/src/server/server.cpp", 140}),
       "[INFO] 2024-03-05T07:08:09Z  [/src/server/server.cpp:140]:  Server is running\n"},
      {"no caller keeps two spaces then colon", Make("x"), "[INFO] 2024-03-05T07:08:09Z  :  x\n"},
      {"message line feed leaves an empty line", Make("limit 10/1s\n", Caller{"a.cpp", 7}),
       "[INFO] 2024-03-05T07:08:09Z  [a.cpp:7]:  limit 10/1s\n\n"},
      {"empty message", Make(""), "[INFO] 2024-03-05T07:08:09Z  :  \n"},
      {"placeholders inside the message stay",
       Make("%levelname% %extends% %time% %lineno%", Caller{"b.cpp", 9}),
       "[INFO] 2024-03-05T07:08:09Z  [b.cpp:9]:  %levelname% %extends% %time% %lineno%\n"},
  };
  // With no caller the bracketed part is removed whole, leaving two spaces before the colon; a
  // message's own trailing line feed is kept before the template's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatter_.Format(c.entry), c.want);
  }
}

TEST_F(TemplateFormatter, FieldsRenderedByKind) {
  struct Case {
    const char* name;
    platform::log::Fields fields;
    const char* extends;  // the text between "]: " and the message
  } cases[] = {
      {"text",
       {{"method", std::string("GET")}, {"path", std::string("/healthz")}},
       "method=GET path=/healthz  "},
      {"error skipped", {{"error", Error("boom")}, {"method", std::string("GET")}}, "method=GET  "},
      {"bool and int64", {{"b", true}, {"n", int64_t{-42}}}, "b=true n=-42  "},
      {"other kinds skipped",
       {{"d", 1.5}, {"i", int32_t{3}}, {"nil", std::monostate{}}, {"e", Error("x")}},
       " "},
      {"time in its long form", {{"t", At(120'000'000)}}, "t=2024-03-05 07:08:09.12 +0000 UTC  "},
      {"empty text", {{"k", std::string()}}, "k=  "},
      {"no escaping", {{"k", std::string("a \"b\"\n")}}, "k=a \"b\"\n  "},
  };
  // Only text, bool, int64 and time values are written, each as key=value plus a space, before the
  // template's own space. Other kinds leave just that space. 120 ms past the base instant prints
  // as .12, with trailing zeros dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatter_.Format(Make("msg", std::nullopt, c.fields)),
              std::string("[INFO] 2024-03-05T07:08:09Z  : ") + c.extends + "msg\n");
  }
}

TEST_F(TemplateFormatter, FieldValueHoldingMarkerDrawsLaterFields) {
  // "a" is inserted first; its value now holds the first marker, so "b" lands inside it and
  // the final removal takes that one, leaving the template's own marker in the line.
  Entry e = Make("msg", std::nullopt, {{"a", std::string("x%extends%y")}, {"b", int64_t{1}}});
  EXPECT_EQ(formatter_.Format(e), "[INFO] 2024-03-05T07:08:09Z  : a=xb=1 y %extends% msg\n");
}

TEST_F(TemplateFormatter, CustomTemplatesAndLayouts) {
  struct Case {
    const char* name;
    const char* layout;
    const char* tmpl;
    bool caller;
    const char* want;
  } cases[] = {
      {"placeholder twice fills the first", "", "%message%|%message%", false, "m|%message%"},
      {"no placeholders", "", "static\n", true, "static\n"},
      {"caller without brackets", "", "%filename%:%lineno% %message%", true, "c.cpp:3 m"},
      {"bracketed caller removed only whole", "", "%filename%:%lineno% %message%", false,
       "%filename%:%lineno% m"},
      {"custom time layout", "2006-01-02 15:04:05", "%time% %levelname%", false,
       "2024-03-05 07:08:09 INFO"},
      {"fields without a marker are dropped", "", "%message%", false, "m"},
      {"marker twice keeps the second", "", "<%extends%><%extends%>", false, "<k=v ><%extends%>"},
  };
  // Each placeholder is replaced at its first occurrence only. The bracketed caller is removed
  // only as a whole, so a caller-less entry leaves a bare %filename%:%lineno% untouched. The
  // layout's reference date 2006-01-02 15:04:05 maps to year, month, day and clock.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Formatter per case keeps one case's layout and template from carrying over.
    Formatter f;
    f.TimestampFormat = c.layout;
    f.LogFormat = c.tmpl;
    auto caller = c.caller ? std::optional<Caller>(Caller{"c.cpp", 3}) : std::nullopt;
    EXPECT_EQ(f.Format(Make("m", caller, {{"k", std::string("v")}})), c.want);
  }
}

TEST_F(TemplateFormatter, LocalZoneWithOffset) {
  // The POSIX zone XST-5:30 is five and a half hours east of UTC, so 07:08:09.12 becomes
  // 12:38:09.12 with +05:30 instead of Z. This inner guard is destroyed first and puts back UTC0.
  TzGuard tz("XST-5:30");
  Entry e = Make("m");
  e.time = At(120'000'000);
  EXPECT_EQ(formatter_.Format(e), "[INFO] 2024-03-05T12:38:09.12+05:30  :  m\n");
}

}  // namespace
}  // namespace hullwatch::formatter
