#include "ratelimit/ratelimit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace hullwatch::ratelimit {

const Error ErrRateLimited("rate limited");
const Error ErrLimitMustBePositive("limit must be greater than zero");
const Error ErrInvalidLimit("invalid limit");

// The bucket itself, shared with the refill thread so that a thread still waiting on its timer
// never touches a destroyed bucket.
struct RateLimiter::State {
  explicit State(int64_t size) : size(size), tokens(size) {}
  const int64_t size;
  std::atomic<int64_t> tokens;

  std::mutex mu;  // guards `stopped` only; never taken by Get or Refill
  std::condition_variable cv;
  bool stopped = false;
};

namespace {

void Put(RateLimiter::State& s) {
  int64_t n = s.tokens.load(std::memory_order_relaxed);
  while (n < s.size && !s.tokens.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel,
                                                       std::memory_order_relaxed)) {
  }
}

// Beyond this the timer never fires in the life of a process, and adding it to a clock reading
// could overflow.
constexpr auto kNever = std::chrono::hours(24 * 365 * 100);

void Tick(std::shared_ptr<RateLimiter::State> s, std::chrono::nanoseconds interval) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(s->mu);
  if (interval >= kNever) {
    s->cv.wait(lock, [&] { return s->stopped; });
    return;
  }
  auto next = Clock::now() + interval;
  while (!s->stopped) {
    if (s->cv.wait_until(lock, next) == std::cv_status::timeout) {
      Put(*s);
      // Ticks stay on a fixed grid; ticks missed while the process stood still are dropped,
      // not paid out in a burst.
      next += interval;
      const auto now = Clock::now();
      if (next <= now) next += ((now - next) / interval + 1) * interval;
    }
  }
}

}  // namespace

RateLimiter::RateLimiter(std::chrono::nanoseconds interval, int64_t size)
    : limit_(interval), state_(std::make_shared<State>(size)) {}

RateLimiter::~RateLimiter() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
  }
  state_->cv.notify_all();
}

tl::expected<void, Error> RateLimiter::Get() {
  int64_t n = state_->tokens.load(std::memory_order_relaxed);
  while (n > 0) {
    if (state_->tokens.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed)) {
      return {};
    }
  }
  return tl::unexpected(ErrRateLimited);
}

void RateLimiter::Refill() { Put(*state_); }

int64_t RateLimiter::Size() const { return state_->size; }

int64_t RateLimiter::Tokens() const { return state_->tokens.load(std::memory_order_relaxed); }

void RateLimiter::StartTicker() { std::thread(Tick, state_, limit_).detach(); }

tl::expected<std::unique_ptr<RateLimiter>, Error> NewRateLimiter(std::chrono::nanoseconds interval,
                                                                 int64_t size, bool start_ticker) {
  if (size <= 0) return tl::unexpected(ErrLimitMustBePositive);
  if (interval <= std::chrono::nanoseconds::zero()) return tl::unexpected(ErrInvalidLimit);
  // The count starts at `size`, so the bucket is full before the refill thread exists. A count
  // rather than a queue of `size` slots keeps a huge size from costing memory.
  auto limiter = std::make_unique<RateLimiter>(interval, size);
  if (start_ticker) limiter->StartTicker();
  return limiter;
}

}  // namespace hullwatch::ratelimit
