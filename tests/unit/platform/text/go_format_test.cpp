#include "platform/text/go_format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace hullwatch::platform::text {
namespace {

TEST(FormatFloat, MatchesGoShortestG) {
  struct Case {
    double in;
    const char* g;
  } cases[] = {
      {1, "1"},
      {12.5, "12.5"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {123456789, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {0, "0"},
      {1e20, "1e+20"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.g);
    EXPECT_EQ(FormatFloat(c.in), c.g);
  }
}

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"h\xc3\xa9", "\"h\xc3\xa9\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

TEST(Duration, FormatsLikeGo) {
  using namespace std::chrono_literals;
  EXPECT_EQ(FormatDuration(0s), "0s");
  EXPECT_EQ(FormatDuration(1s), "1s");
  EXPECT_EQ(FormatDuration(90s), "1m30s");
  EXPECT_EQ(FormatDuration(168h), "168h0m0s");
  EXPECT_EQ(FormatDuration(1500ms), "1.5s");
  EXPECT_EQ(FormatDuration(500ms), "500ms");
  EXPECT_EQ(FormatDuration(1500ns), "1.5\u00b5s");
  EXPECT_EQ(FormatDuration(7ns), "7ns");
  EXPECT_EQ(FormatDuration(-2s), "-2s");
}

TEST(Duration, ParsesLikeGo) {
  using namespace std::chrono_literals;
  struct Case {
    const char* in;
    Duration want;
    const char* error;
  } cases[] = {
      {"1s", 1s, nullptr},
      {"1.5h", 90min, nullptr},
      {"2h45m", 165min, nullptr},
      {"1m30s", 90s, nullptr},
      {"0", 0s, nullptr},
      {"-5ms", -5ms, nullptr},
      {"1\u00b5s", 1us, nullptr},
      {".5s", 500ms, nullptr},
      {"", 0s, "time: invalid duration \"\""},
      {"90", 0s, "time: missing unit in duration \"90\""},
      {"7d", 0s, "time: unknown unit \"d\" in duration \"7d\""},
      {"s", 0s, "time: invalid duration \"s\""},
      {"9999999999h", 0s, "time: invalid duration \"9999999999h\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseDuration(c.in);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(Sprintf, FillsGoVerbs) {
  using namespace std::chrono_literals;
  EXPECT_EQ(Sprintf("%s version: %s\n", "hullwatch", "1.0.0"), "hullwatch version: 1.0.0\n");
  EXPECT_EQ(Sprintf("%s:%d", "127.0.0.1", 8080), "127.0.0.1:8080");
  EXPECT_EQ(Sprintf("unix socket path %q is too long", "/a\"b"),
            "unix socket path \"/a\\\"b\" is too long");
  EXPECT_EQ(Sprintf("-%c, --%s", 'h', "help"), "-h, --help");
  EXPECT_EQ(Sprintf("%v and %v", 1s, Error("boom")), "1s and boom");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%s %s", "a"), "a %!s(MISSING)");
}

}  // namespace
}  // namespace hullwatch::platform::text
