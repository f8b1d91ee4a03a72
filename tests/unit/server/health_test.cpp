/*
 * Tests the health endpoint. WriteHealthz answers 200 with a JSON body whose message is the given
 * name plus " is running normally." whatever the method or query. EncodeHealthz escapes markup,
 * U+2028, U+2029 and control characters, and turns each byte of invalid UTF-8 into U+FFFD.
 * WriteHealthzWith takes the encoder as a parameter, so a failing encoder can be injected.
 * FakeWriter keeps the headers as they stood when the status went out, and LogCapture collects the
 * log entries.
 */
#include "server/health.h"

#include <gtest/gtest.h>

#include "extras_fakes.h"

namespace hullwatch::server {
namespace {

using testing::FakeWriter;
using testing::FieldText;
using testing::LogCapture;
using testing::MakeRequest;

TEST(Healthz, AnswerIsTheSameForEveryMethodAndQuery) {
  // The body ends in a newline, as the encoder appends one.
  const std::string want = "{\"status\":\"ok\",\"message\":\"hullwatch is running normally.\"}\n";
  struct Case {
    const char* method;
    const char* query;
  };
  const Case cases[] = {{"GET", ""},    {"HEAD", ""},     {"POST", ""},         {"PUT", "a=1&b=2"},
                        {"DELETE", ""}, {"OPTIONS", "x"}, {"GET", "verbose=1"}, {"PATCH", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + "?" + c.query);
    FakeWriter w;
    WriteHealthz(w, MakeRequest(c.method, "/healthz", c.query), "hullwatch");
    EXPECT_EQ(w.status, 200);
    // sent_headers is read, so Content-Type must be set before the status is written.
    EXPECT_EQ(w.sent_headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body, want);
  }
}

TEST(Healthz, EncoderEscapesLikeGo) {
  struct Case {
    const char* name;
    std::string message;
    std::string want;  // the encoded message, quotes included
  };
  const Case cases[] = {
      {"plain", "hullwatch is running normally.", "\"hullwatch is running normally.\""},
      {"markup", "<b>a&b</b>", "\"\\u003cb\\u003ea\\u0026b\\u003c/b\\u003e\""},
      {"line and paragraph separators", "a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
      {"quote and backslash", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"named control characters", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"other control characters", std::string("\x00\x01\x08\x0c\x1f", 5),
       "\"\\u0000\\u0001\\u0008\\u000c\\u001f\""},
      {"delete and slash pass", "\x7f/", "\"\x7f/\""},
      {"valid multibyte passes", "h\u00e9\u4e16\U0001F6A2", "\"h\u00e9\u4e16\U0001F6A2\""},
      {"invalid byte", "a\xffz", "\"a\\ufffdz\""},
      {"truncated sequence, one per byte", "\xe4\xb8", "\"\\ufffd\\ufffd\""},
      {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeHealthz("ok", c.message), "{\"status\":\"ok\",\"message\":" + c.want + "}\n");
  }
}

// The name is the only outside value in the answer.
TEST(Healthz, NameWithMarkupIsEscapedInTheAnswer) {
  FakeWriter w;
  WriteHealthz(w, MakeRequest("GET", "/healthz"), "<x>");
  EXPECT_EQ(w.body, "{\"status\":\"ok\",\"message\":\"\\u003cx\\u003e is running normally.\"}\n");
}

// The query "q=1" does not appear in the logged path field, so only the path is logged.
TEST(Healthz, EncodingFailureIsLoggedAndAnswered500) {
  LogCapture log;
  FakeWriter w;
  WriteHealthzWith(w, MakeRequest("POST", "/healthz", "q=1"), "hullwatch",
                   [](std::string_view, std::string_view) -> tl::expected<std::string, Error> {
                     return tl::unexpected(Error("json: unsupported value"));
                   });
  // The 500 answer carries a plain-text body and the nosniff header, set before the status goes
  // out.
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.sent_headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.sent_headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.body, "Internal Server Error\n");
  ASSERT_EQ(log.entries.size(), 1u);
  const auto& e = log.entries[0];
  EXPECT_EQ(e.level, platform::log::Level::Error);
  EXPECT_EQ(e.message, "Failed to encode healthz response");
  EXPECT_EQ(FieldText(e, "method"), "POST");
  EXPECT_EQ(FieldText(e, "path"), "/healthz");
  EXPECT_EQ(FieldText(e, "error"), "json: unsupported value");
}

TEST(Healthz, FailedBodyWriteIsLoggedAfterTheStatus) {
  LogCapture log;
  FakeWriter w;
  // FakeWriter::Write sends status 200 before it fails, so the status is already out when the
  // write error is logged.
  w.fail_writes = true;
  WriteHealthz(w, MakeRequest("GET", "/healthz"), "hullwatch");
  EXPECT_EQ(w.status, 200);
  // Exactly one entry, so a failed write is logged once and produces no second answer.
  ASSERT_EQ(log.entries.size(), 1u);
  const auto& e = log.entries[0];
  EXPECT_EQ(e.level, platform::log::Level::Error);
  EXPECT_EQ(e.message, "Failed to write healthz response to client");
  EXPECT_EQ(FieldText(e, "method"), "GET");
  EXPECT_EQ(FieldText(e, "path"), "/healthz");
  EXPECT_EQ(FieldText(e, "error"), "write tcp 127.0.0.1:8080: broken pipe");
}

TEST(Healthz, HealthyAnswerLogsNothing) {
  LogCapture log;
  FakeWriter w;
  WriteHealthz(w, MakeRequest("GET", "/healthz"), "hullwatch");
  EXPECT_TRUE(log.entries.empty());
}

}  // namespace
}  // namespace hullwatch::server
