#pragma once
// ExitSignal: a one-shot event. Closing it is the request to stop; every waiter is released.
// Thread-safe.

#include <condition_variable>
#include <mutex>

namespace hullwatch::server {

class ExitSignal {
 public:
  ExitSignal() = default;
  ExitSignal(const ExitSignal&) = delete;
  ExitSignal& operator=(const ExitSignal&) = delete;

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace hullwatch::server
