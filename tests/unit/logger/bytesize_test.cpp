/*
 * Checks the parser that turns a size string into a byte count and the clamp that fits that count
 * into a signed 64-bit limit. Decimal units are powers of 1000 and i-suffixed units powers of
 * 1024, in any case. Commas are dropped and fractional bytes truncated. Rejected cases pin the
 * exact error text for each way parsing fails.
 */
#include "logger/bytesize.h"

#include <gtest/gtest.h>

#include <limits>

namespace hullwatch::logger {
namespace {

TEST(ParseBytes, AcceptedSizes) {
  struct Case {
    std::string in;
    uint64_t want;
  } cases[] = {
      {"10MB", 10'000'000},
      {"10MiB", 10'485'760},
      {"10 mb", 10'000'000},
      {"10mb \t", 10'000'000},
      {"512", 512},
      {"512b", 512},
      {"1.5k", 1'500},
      {"1.5KiB", 1'536},
      {"0.5", 0},
      {"1,024kb", 1'024'000},
      {"1,0,2,4", 1'024},
      {",5", 5},
      {".5k", 500},
      {"5.", 5},
      {"1e", 1'000'000'000'000'000'000},
      {"1EiB", uint64_t{1} << 60},
      {"1g", 1'000'000'000},
      {"1Ti", uint64_t{1} << 40},
      {"2pb", 2'000'000'000'000'000},
      {"1pi", uint64_t{1} << 50},
      {"15.9e", 15'900'000'000'000'000'000u},
      {"0", 0},
      {"0.", 0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0},
  };
  // For example 1.5KiB is 1.5 × 1024 = 1536, and 1e means one exabyte, 10^18, not an exponent; 1e6
  // is rejected below because e6 is no unit name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseBytes(c.in);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseBytes, RejectedSizes) {
  // A 1 followed by 400 zeros exceeds the largest double, so the number is out of range before any
  // unit applies.
  const std::string huge = "1" + std::string(400, '0');
  struct Case {
    std::string in;
    std::string error;
  } cases[] = {
      {"", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {" 10MB", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {"-1", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {"+1", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {"MB", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {".", "strconv.ParseFloat: parsing \".\": invalid syntax"},
      {",,", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {"1.2.3", "strconv.ParseFloat: parsing \"1.2.3\": invalid syntax"},
      {"1,2.3.4kb", "strconv.ParseFloat: parsing \"12.3.4\": invalid syntax"},
      {huge, "strconv.ParseFloat: parsing \"" + huge + "\": value out of range"},
      {"1e6", "unhandled size name: e6"},
      {"10 M B", "unhandled size name: m b"},
      {"10 KiBs", "unhandled size name: kibs"},
      {"10 bytes", "unhandled size name: bytes"},
      {"20E", "too large: 20E"},
      {"16EiB", "too large: 16EiB"},
      {"18446744073709551616", "too large: 18446744073709551616"},
      // The digit run is counted in characters and then cut in bytes: U+0661 is two bytes.
      {"\xd9\xa1\xd9\xa0", "strconv.ParseFloat: parsing \"\xd9\xa1\": invalid syntax"},
      {"1\xd9\xa0MB", "strconv.ParseFloat: parsing \"1\\xd9\": invalid syntax"},
  };
  // Leading spaces and signs are not digits, so the number part is empty and the error quotes "".
  // 20E and 16EiB parse but exceed 2^64 - 1, and the error repeats the input as given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseBytes(c.in);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST(ClampSize, SizesFromTwoToThe63AreClamped) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    uint64_t in;
    int64_t want;
  } cases[] = {
      {0, 0},
      {10'000'000, 10'000'000},
      {uint64_t{kMax}, kMax},
      {uint64_t{1} << 63, kMax},
      {std::numeric_limits<uint64_t>::max(), kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ClampSize(c.in), c.want);
  }
  // 9EiB parses, and the rotator gets the largest limit it can hold.
  auto nine = ParseBytes("9EiB");
  ASSERT_TRUE(nine);
  EXPECT_EQ(ClampSize(*nine), kMax);
}

}  // namespace
}  // namespace hullwatch::logger
