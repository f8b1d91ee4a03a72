#pragma once
// RateLimiter: one token bucket for the whole process. Get and Refill are lock-free and never wait,
// so any number of request threads may take tokens while the refill thread adds them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <tl/expected.hpp>

#include "platform/text/error.h"

namespace hullwatch::ratelimit {

// The three fixed errors of the bucket; compare with Error::Is or ==.
extern const Error ErrRateLimited;          // "rate limited"
extern const Error ErrLimitMustBePositive;  // "limit must be greater than zero"
extern const Error ErrInvalidLimit;         // "invalid limit"

class RateLimiter {
 public:
  struct State;

  RateLimiter(std::chrono::nanoseconds interval, int64_t size);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting; ErrRateLimited when the bucket is empty.
  tl::expected<void, Error> Get();
  // One firing of the timer: adds a token unless the bucket is full (then the token is dropped).
  void Refill();

  std::chrono::nanoseconds Limit() const { return limit_; }
  int64_t Size() const;
  // Tokens left right now (a snapshot; other threads may change it at once).
  int64_t Tokens() const;

  // Starts the refill thread: one Refill every interval, the first one interval from now. It runs
  // until the process ends or this bucket is destroyed. Called once, by NewRateLimiter.
  void StartTicker();

 private:
  std::chrono::nanoseconds limit_;
  std::shared_ptr<State> state_;  // shared with the refill thread, which may outlive a wait
};

// Makes a full bucket of `size` tokens refilled one per `interval`. The size is checked first
// (ErrLimitMustBePositive), then the interval (ErrInvalidLimit). With start_ticker false no
// refill thread runs, and the caller drives Refill itself.
tl::expected<std::unique_ptr<RateLimiter>, Error> NewRateLimiter(std::chrono::nanoseconds interval,
                                                                 int64_t size,
                                                                 bool start_ticker = true);

}  // namespace hullwatch::ratelimit
