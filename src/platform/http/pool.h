#pragma once
// A bounded pool of threads for handlers that may block for long. A few workers stay for the
// pool's life, so one task at a time never changes the process's thread count; more are started
// on demand up to the bound and end after an idle spell. Tasks beyond the bound wait in order.
// Thread-safe. Destroying the pool does not wait for running tasks: workers that are busy finish
// their task on their own and then end.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace hullwatch::platform::http::internal {

class Pool {
 public:
  // `run(true)` runs the task; `run(false)` tells it that it was dropped unrun because `stop` was
  // requested while it waited. `run` must not throw.
  using Task = std::function<void(bool run)>;

  Pool(int resident, int max_workers, std::chrono::milliseconds idle);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void Submit(std::stop_token stop, Task task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace hullwatch::platform::http::internal
