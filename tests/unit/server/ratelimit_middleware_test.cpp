/*
 * Tests the rate-limit middleware that refuses requests once its token bucket is drained, plus the
 * Request record it acts on and the command-line options it logs. Serve builds a request over a
 * chain and runs the handlers in order, stopping at the first one that set Error. Buckets are made
 * with their ticker off, so tokens come back only through an explicit Refill and the counts stay
 * exact. The options test parses the shared global command line, so the values it checks depend on
 * which parse ran last.
 */
#include "server/ratelimit_middleware.h"

#include <gtest/gtest.h>

#include "extras_fakes.h"
#include "platform/flags/parser.h"

namespace hullwatch::server {
namespace {

using namespace std::chrono_literals;
using testing::FakeWriter;
using testing::LogCapture;
using testing::MakeRequest;

// Runs a chain the way the metrics path does: stop after the first middleware that set Error.
// Returns whether the request got through to the exposition.
bool Serve(const std::vector<HandlerFunc>& chain, FakeWriter& w) {
  // Each call builds a fresh request, so the writer sees only this request's output.
  auto http_request = MakeRequest("GET", "/metrics");
  Request r = NewRequest(http_request, w, chain);
  for (const auto& h : r.handlers) {
    h(r);
    if (r.Error) return false;
  }
  return true;
}

// With the ticker off, a 1s interval never adds tokens behind the test's back; only Refill does.
std::unique_ptr<ratelimit::RateLimiter> Bucket(int64_t size) {
  auto made = ratelimit::NewRateLimiter(1s, size, /*start_ticker=*/false);
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// Matches what Fail wrote in the record test: the error text becomes the body, sent as HTML.
void ExpectRefused(const FakeWriter& w) {
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(w.sent_headers.Get("Content-Type"), "text/html");
  EXPECT_EQ(w.body, "rate limited");
}

TEST(RequestRecord, NewRequestHoldsNoErrorAndFailWritesTheErrorText) {
  FakeWriter w;
  auto http_request = MakeRequest("GET", "/metrics");
  // The two no-op handlers only show that the chain is stored as given.
  Request r = NewRequest(http_request, w, {[](Request&) {}, [](Request&) {}});
  EXPECT_FALSE(r.Error.has_value());
  EXPECT_EQ(r.handlers.size(), 2u);
  EXPECT_EQ(&r.HttpRequest, &http_request);
  r.Error = Error("custom refusal");
  r.Fail(503);
  EXPECT_EQ(w.status, 503);
  EXPECT_EQ(w.sent_headers.Get("Content-Type"), "text/html");
  EXPECT_EQ(w.body, "custom refusal");
}

// For a size of 3: three requests pass and the fourth is refused. After one Refill the fifth
// passes and the sixth is refused again, so Refill adds back a single token, not a full bucket.
TEST(RatelimitMiddleware, BurstThenRefusalThenOnePerRefill) {
  struct Case {
    int64_t size;
  };
  for (Case c : {Case{1}, Case{3}, Case{100}}) {
    SCOPED_TRACE(c.size);
    auto bucket = Bucket(c.size);
    std::vector<HandlerFunc> chain{Ratelimit(bucket.get())};
    for (int64_t i = 0; i < c.size; ++i) {
      FakeWriter w;
      ASSERT_TRUE(Serve(chain, w)) << "request " << i;
      // Status 0 means the writer was never touched.
      EXPECT_EQ(w.status, 0) << "a passing middleware writes nothing";
    }
    FakeWriter refused;
    EXPECT_FALSE(Serve(chain, refused));
    ExpectRefused(refused);

    bucket->Refill();
    FakeWriter again;
    EXPECT_TRUE(Serve(chain, again));
    FakeWriter after;
    EXPECT_FALSE(Serve(chain, after));
    ExpectRefused(after);
  }
}

TEST(RatelimitMiddleware, RefusalStopsTheChain) {
  auto bucket = Bucket(1);
  int later_calls = 0;
  // The counter reaches 1 only if the refused request never gets past the middleware.
  std::vector<HandlerFunc> chain{Ratelimit(bucket.get()), [&](Request&) { ++later_calls; }};
  FakeWriter first, second;
  EXPECT_TRUE(Serve(chain, first));
  EXPECT_FALSE(Serve(chain, second));
  EXPECT_EQ(later_calls, 1);
  ExpectRefused(second);
}

TEST(RatelimitMiddleware, WithoutBucketEveryRequestPasses) {
  // A null bucket turns limiting off; 500 requests is well above the default size of 100.
  std::vector<HandlerFunc> chain{Ratelimit(nullptr)};
  for (int i = 0; i < 500; ++i) {
    FakeWriter w;
    ASSERT_TRUE(Serve(chain, w)) << i;
    EXPECT_EQ(w.status, 0);
  }
}

// The log lines come from building the middleware, not from serving a request. The Debug line
// echoes the option values and ends in a newline.
TEST(RatelimitMiddleware, LogsInitAndTheOptionValues) {
  LogCapture log;
  Ratelimit(nullptr);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].level, platform::log::Level::Info);
  EXPECT_EQ(log.entries[0].message, "ratelimit middleware init");
  EXPECT_EQ(log.entries[1].level, platform::log::Level::Debug);
  // Before the command line is parsed the defaults stand.
  EXPECT_EQ(log.entries[1].message,
            "ratelimit middleware init rateLimitInterval: 1s, rateLimitSize: 100\n");
}

TEST(RatelimitOptions, RegisteredWithDefaultsAndParsed) {
  RegisterOptions();
  auto& flags = platform::flags::CommandLine();
  // Parsing only the program name leaves every option at its default.
  auto outcome = flags.Parse({"hullwatch"});
  ASSERT_TRUE(outcome.proceed) << outcome.err;
  EXPECT_FALSE(UseRatelimit());
  EXPECT_EQ(RateLimitInterval(), 1s);
  EXPECT_EQ(RateLimitSize(), 100);

  // The duration "1m30s" reads as 90 seconds, and the bare --use_ratelimit turns the switch on.
  outcome = flags.Parse(
      {"hullwatch", "--use_ratelimit", "--rate_limit_interval=1m30s", "--rate_limit_size=7"});
  ASSERT_TRUE(outcome.proceed) << outcome.err;
  EXPECT_TRUE(UseRatelimit());
  EXPECT_EQ(RateLimitInterval(), 90s);
  EXPECT_EQ(RateLimitSize(), 7);

  // The log now prints the parsed interval back in the same 1m30s form.
  LogCapture log;
  Ratelimit(nullptr);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[1].message,
            "ratelimit middleware init rateLimitInterval: 1m30s, rateLimitSize: 7\n");
}

}  // namespace
}  // namespace hullwatch::server
