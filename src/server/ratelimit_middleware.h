#pragma once
// The rate-limit options and the middleware that guards the metrics path with the process-wide
// token bucket. Register and read options on the start-up thread; the middleware itself is
// thread-safe.

#include <chrono>
#include <cstdint>

#include "ratelimit/ratelimit.h"
#include "server/request.h"

namespace hullwatch::server {

// Registers rate_limit_interval, rate_limit_size and use_ratelimit in the process-wide parser.
// Call once at start-up.
void RegisterOptions();

// The parsed option values (defaults before parsing: off, 1s, 100).
bool UseRatelimit();
std::chrono::nanoseconds RateLimitInterval();
int64_t RateLimitSize();

// Logs "ratelimit middleware init" (info) and the option values (debug), and returns the
// middleware: a request that gets a token passes; otherwise Error is set to "rate limited" and
// the answer is 429. The bucket is borrowed and must outlive the middleware. A null bucket
// (NewRateLimiter failed) means no limit at all: every request passes.
HandlerFunc Ratelimit(ratelimit::RateLimiter* limiter);

}  // namespace hullwatch::server
