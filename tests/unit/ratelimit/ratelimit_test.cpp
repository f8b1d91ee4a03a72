/*
 * Tests the token bucket made by NewRateLimiter. Size is validated before interval, the bucket
 * starts full, and Get takes one token or fails with "rate limited". Refill adds one token without
 * exceeding the size. With start_ticker false only the test's explicit Refill calls add tokens,
 * which keeps counts exact. The last tests start the ticker to see it refill on its own and to
 * destroy a bucket while the ticker waits.
 */
#include "ratelimit/ratelimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace hullwatch::ratelimit {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Without the ticker, the token count changes only through Get and Refill, so the expected counts
// below are exact.
std::unique_ptr<RateLimiter> Manual(int64_t size, nanoseconds interval = 1s) {
  auto made = NewRateLimiter(interval, size, /*start_ticker=*/false);
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// Takes tokens until refused and reports how many were granted.
int64_t Drain(RateLimiter& limiter) {
  int64_t n = 0;
  while (limiter.Get()) ++n;
  return n;
}

// When both arguments are bad, the size error wins, so size is checked first.
TEST(NewRateLimiter, RefusesBadSizeBeforeBadInterval) {
  struct Case {
    const char* name;
    nanoseconds interval;
    int64_t size;
    const char* want;
  };
  const Case cases[] = {
      {"zero size", 1s, 0, "limit must be greater than zero"},
      {"negative size", 1s, -5, "limit must be greater than zero"},
      {"zero size and zero interval", 0s, 0, "limit must be greater than zero"},
      {"negative size and negative interval", -1s, -1, "limit must be greater than zero"},
      {"zero interval", 0s, 1, "invalid limit"},
      {"negative interval", -1ns, 100, "invalid limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = NewRateLimiter(c.interval, c.size, /*start_ticker=*/false);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().Text(), c.want);
  }
  EXPECT_EQ(ErrLimitMustBePositive.Text(), "limit must be greater than zero");
  EXPECT_EQ(ErrInvalidLimit.Text(), "invalid limit");
}

TEST(RateLimiter, StartsFullThenRefusesWithRateLimited) {
  for (int64_t size : {1, 3, 100}) {
    SCOPED_TRACE(size);
    auto limiter = Manual(size);
    EXPECT_EQ(limiter->Size(), size);
    EXPECT_EQ(Drain(*limiter), size);
    auto refused = limiter->Get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "rate limited");
    EXPECT_EQ(limiter->Tokens(), 0);
  }
}

TEST(RateLimiter, EachRefillLetsOneMoreThrough) {
  auto limiter = Manual(1);
  ASSERT_TRUE(limiter->Get());
  ASSERT_FALSE(limiter->Get());
  limiter->Refill();
  EXPECT_TRUE(limiter->Get());
  EXPECT_FALSE(limiter->Get());
  limiter->Refill();
  limiter->Refill();
  // Two refills on an empty size-1 bucket still give only one token, because refills stop at the
  // size.
  EXPECT_EQ(Drain(*limiter), 1) << "size 1 keeps at most one token";
}

TEST(RateLimiter, LongIdleNeverOverfillsTheBucket) {
  auto limiter = Manual(5);
  EXPECT_EQ(Drain(*limiter), 5);
  for (int i = 0; i < 1000; ++i) limiter->Refill();
  EXPECT_EQ(limiter->Tokens(), 5);
  EXPECT_EQ(Drain(*limiter), 5);
}

TEST(RateLimiter, HugeSizeCostsNoMemory) {
  // With INT64_MAX as the size, a refill must not push the count past the maximum; one Get
  // followed by two refills lands back on it.
  auto limiter = Manual(std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(limiter->Get());
  limiter->Refill();
  limiter->Refill();
  EXPECT_EQ(limiter->Tokens(), std::numeric_limits<int64_t>::max());
}

// Many takers race refills: no token is granted twice and none appears from nowhere.
TEST(RateLimiter, ConcurrentTakersNeverExceedTokensPut) {
  constexpr int64_t kSize = 1000;
  constexpr int kRefills = 5000;
  auto limiter = Manual(kSize);
  std::atomic<int64_t> granted{0};
  std::atomic<bool> refilling{true};
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&] {
      while (refilling.load()) {
        if (limiter->Get()) granted.fetch_add(1);
      }
      while (limiter->Get()) granted.fetch_add(1);
    });
  }
  for (int i = 0; i < kRefills; ++i) limiter->Refill();
  refilling = false;
  for (auto& t : takers) t.join();
  EXPECT_LE(granted.load(), kSize + kRefills);
  EXPECT_GE(granted.load(), kSize);
  EXPECT_EQ(limiter->Tokens(), 0);
}

// The ticker is only observed, never timed: a short interval must refill a drained bucket.
TEST(RateLimiter, TickerRefillsOnItsOwn) {
  auto made = NewRateLimiter(1ms, 2);
  ASSERT_TRUE(made.has_value());
  RateLimiter& limiter = **made;
  EXPECT_EQ(Drain(limiter), 2);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls with a 30s ceiling instead of timing the ticker, so a slow machine only makes the test
  // slower.
  while (limiter.Tokens() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(limiter.Tokens(), 2);
}

// Destroying a bucket while its ticker waits must not touch freed memory (run under ASan).
TEST(RateLimiter, DestroyedWhileTickerWaits) {
  // nanoseconds::max() is included as an interval that never elapses, so the ticker is sure to be
  // waiting when the bucket goes.
  for (nanoseconds interval : {nanoseconds(1ms), nanoseconds(1h), nanoseconds::max()}) {
    auto made = NewRateLimiter(interval, 3);
    ASSERT_TRUE(made.has_value());
    made->reset();
  }
  // The pause gives a ticker thread that outlived its bucket time to run, so ASan can catch a late
  // access.
  std::this_thread::sleep_for(5ms);
}

}  // namespace
}  // namespace hullwatch::ratelimit
