#include "platform/http/pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace hullwatch::platform::http::internal {

struct Pool::State {
  struct Entry {
    std::stop_token stop;
    Task task;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Entry> queue;
  int resident = 0;
  int max_workers = 0;
  std::chrono::milliseconds idle{0};
  int workers = 0;
  int busy = 0;
  bool closed = false;

  // Starts one worker; false when the system refuses a thread. Called with `mu` held.
  static bool Spawn(const std::shared_ptr<State>& self) {
    try {
      std::thread([self] { self->Work(); }).detach();
      ++self->workers;
      return true;
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "http: cannot start handler worker: %s\n", e.what());
      return false;
    }
  }

  void Work() {
    std::unique_lock lock(mu);
    for (;;) {
      if (queue.empty()) {
        if (closed) break;
        if (workers > resident) {
          // An extra worker leaves after an idle spell; the resident ones stay.
          // Checked again after the wait: many extras may time out together, and only those
          // above the resident count may leave.
          if (!cv.wait_for(lock, idle, [&] { return closed || !queue.empty(); }) &&
              workers > resident) {
            break;
          }
        } else {
          cv.wait(lock, [&] { return closed || !queue.empty(); });
        }
        continue;
      }
      Entry entry = std::move(queue.front());
      queue.pop_front();
      ++busy;
      lock.unlock();
      // A client that left while its task waited gets nothing run on its behalf.
      entry.task(!entry.stop.stop_requested());
      entry = Entry{};
      lock.lock();
      --busy;
    }
    --workers;
  }
};

Pool::Pool(int resident, int max_workers, std::chrono::milliseconds idle)
    : state_(std::make_shared<State>()) {
  state_->max_workers = max_workers < 1 ? 1 : max_workers;
  state_->resident = resident < 0 ? 0 : (resident > state_->max_workers ? state_->max_workers
                                                                        : resident);
  state_->idle = idle;
  std::lock_guard lock(state_->mu);
  for (int i = 0; i < state_->resident; ++i) State::Spawn(state_);
}

Pool::~Pool() {
  std::deque<State::Entry> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    dropped.swap(state_->queue);
    state_->cv.notify_all();
  }
  for (auto& e : dropped) e.task(false);
}

void Pool::Submit(std::stop_token stop, Task task) {
  std::unique_lock lock(state_->mu);
  if (state_->closed) {
    lock.unlock();
    task(false);
    return;
  }
  state_->queue.push_back({std::move(stop), std::move(task)});
  int idle_workers = state_->workers - state_->busy;
  if (idle_workers < static_cast<int>(state_->queue.size()) &&
      state_->workers < state_->max_workers) {
    State::Spawn(state_);
  }
  state_->cv.notify_one();
}

}  // namespace hullwatch::platform::http::internal
