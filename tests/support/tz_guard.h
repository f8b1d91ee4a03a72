/*
 * Sets TZ for a test's lifetime and supplies one fixed instant for time-based expectations. The
 * constructor saves any existing TZ before overwriting it, and the destructor puts it back or
 * removes it. Both call tzset so the C library rereads the zone.
 */
#pragma once
// Sets the process's local zone for one test and restores it afterwards.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hullwatch::testkit {

class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  // Empty when TZ was unset at construction, which tells the destructor to unset it instead of
  // restoring it.
  std::optional<std::string> old_;
};

// 2024-03-05T07:08:09Z plus `nanos`.
inline std::chrono::system_clock::time_point At(int64_t nanos = 0) {
  // duration_cast truncates toward zero, so nanoseconds finer than the clock's tick are dropped.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(1709622489) + std::chrono::nanoseconds(nanos)));
}

}  // namespace hullwatch::testkit
