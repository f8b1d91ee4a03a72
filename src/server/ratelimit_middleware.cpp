#include "server/ratelimit_middleware.h"

#include "platform/flags/parser.h"
#include "platform/log/log.h"

namespace hullwatch::server {

namespace log = platform::log;

namespace {

// Set once by RegisterOptions on the start-up thread, read-only afterwards.
std::chrono::nanoseconds* rate_limit_interval = nullptr;
int64_t* rate_limit_size = nullptr;
bool* use_ratelimit = nullptr;

}  // namespace

void RegisterOptions() {
  auto& flags = platform::flags::CommandLine();
  rate_limit_interval = flags.Duration("rate_limit_interval", "rate limit interval", '\0', "1s");
  rate_limit_size = flags.Int("rate_limit_size", "rate limit size", '\0', "100");
  use_ratelimit = flags.Bool("use_ratelimit", "use rate limit");
}

bool UseRatelimit() { return use_ratelimit != nullptr && *use_ratelimit; }

std::chrono::nanoseconds RateLimitInterval() {
  return rate_limit_interval != nullptr ? *rate_limit_interval : std::chrono::seconds(1);
}

int64_t RateLimitSize() { return rate_limit_size != nullptr ? *rate_limit_size : 100; }

HandlerFunc Ratelimit(ratelimit::RateLimiter* limiter) {
  log::Infof("ratelimit middleware init");
  log::Debugf("ratelimit middleware init rateLimitInterval: %v, rateLimitSize: %v\n",
              RateLimitInterval(), RateLimitSize());
  if (limiter == nullptr) {
    // The bucket could not be made (the error is logged by the caller). Without a bucket there is
    // nothing to count against, so every request passes: refusing all scrapes would turn a bad
    // option into a silent outage.
    return [](Request&) {};
  }
  return [limiter](Request& r) {
    auto token = limiter->Get();
    if (token) return;
    r.Error = token.error();
    r.Fail(429);
  };
}

}  // namespace hullwatch::server
