#include "platform/text/time_layout.h"

#include <gtest/gtest.h>

#include "support/tz_guard.h"

namespace hullwatch::platform::text {
namespace {

using testkit::At;
using testkit::TzGuard;

constexpr const char* kUtc = "UTC0";
constexpr const char* kPlus0530 = "XST-5:30";  // POSIX signs are reversed: UTC+05:30
constexpr const char* kMinus3 = "YST+3";       // UTC-03:00

TEST(FormatTime, DefaultLayoutTrimsFractionAndWritesZone) {
  struct Case {
    const char* tz;
    int64_t nanos;
    const char* want;
  } cases[] = {
      {kUtc, 0, "2024-03-05T07:08:09Z"},
      {kUtc, 120'000'000, "2024-03-05T07:08:09.12Z"},
      {kUtc, 1, "2024-03-05T07:08:09.000000001Z"},
      {kUtc, 999'999'999, "2024-03-05T07:08:09.999999999Z"},
      {kPlus0530, 0, "2024-03-05T12:38:09+05:30"},
      {kMinus3, 500'000'000, "2024-03-05T04:08:09.5-03:00"},
      {kUtc, -1'709'622'489'500'000'000, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    TzGuard tz(c.tz);
    EXPECT_EQ(FormatTime(At(c.nanos), kRFC3339Nano), c.want);
  }
}

TEST(FormatTime, LongDefaultForm) {
  struct Case {
    const char* tz;
    int64_t nanos;
    const char* want;
  } cases[] = {
      {kUtc, 0, "2024-03-05 07:08:09 +0000 UTC"},
      {kPlus0530, 120'000'000, "2024-03-05 12:38:09.12 +0530 XST"},
      {kMinus3, 7, "2024-03-05 04:08:09.000000007 -0300 YST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    TzGuard tz(c.tz);
    EXPECT_EQ(TimeString(At(c.nanos)), c.want);
  }
}

TEST(FormatTime, ReferenceLayoutElements) {
  struct Case {
    const char* tz;
    const char* layout;
    const char* want;
  } cases[] = {
      {kUtc, "2006-01-02 15:04:05", "2024-03-05 07:08:09"},
      {kUtc, "Jan _2 03:04:05.000 PM MST", "Mar  5 07:08:09.120 AM UTC"},
      {kUtc, "Monday, January 2, 06 3:4:5 pm", "Tuesday, March 5, 24 7:8:9 am"},
      {kUtc, "Mon 1/2 002 __2", "Tue 3/5 065  65"},
      {kUtc, "05,000|05.9|05.999999", "09,120|09.1|09.12"},
      {kUtc, "_2006", "_2024"},
      {kUtc, "Z0700 Z07:00 -0700", "Z Z +0000"},
      {kMinus3, "-07 -0700 -07:00:00 Z07:00 MST", "-03 -0300 -03:00:00 -03:00 YST"},
      {kPlus0530, "Z070000 15:04", "+053000 12:38"},
      {kUtc, "no elements here", "no elements here"},
      {kUtc, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    TzGuard tz(c.tz);
    EXPECT_EQ(FormatTime(At(120'000'000), c.layout), c.want);
  }
}

}  // namespace
}  // namespace hullwatch::platform::text
