#pragma once
// State shared by the server, its connections and the handler pool: the I/O context, the route
// table, the limits, the active-request count and the registry of live connections. The counters
// and the registry are guarded by `mu`; the rest is fixed once serving starts.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/http/http.h"
#include "platform/http/pool.h"

namespace hullwatch::platform::http::internal {

class Session;

// The request line and headers together; past it the answer is 431.
inline constexpr std::size_t kMaxHeaderBytes = (1 << 20) + 4096;
// Bodies are read whole before the handler runs, so they need a bound to keep memory in check.
inline constexpr std::uint64_t kMaxBodyBytes = 32ull << 20;
// The most a connection buffers: a whole header, or the bytes a client pipelines while its
// request is handled. Chunk-size lines and chunk extensions must fit in it too.
inline constexpr std::size_t kMaxBufferBytes = kMaxHeaderBytes + (64 << 10);

struct Core {
  Core(std::shared_ptr<const ServeMux> m, ServerOptions o) : mux(std::move(m)), options(o) {}

  bool stopping() const { return shutting_down.load() || torn_down.load(); }

  // Runs `fn` on `executor` unless the server is torn down (its I/O threads may be gone).
  template <typename Executor, typename Fn>
  bool Dispatch(const Executor& executor, Fn&& fn) {
    std::lock_guard lock(mu);
    if (torn_down) return false;
    boost::asio::post(executor, std::forward<Fn>(fn));
    return true;
  }

  void AddActive(int delta) {
    std::lock_guard lock(mu);
    active += delta;
    if (active == 0) cv.notify_all();
  }

  boost::asio::io_context ioc;
  const std::shared_ptr<const ServeMux> mux;
  const ServerOptions options;
  std::unique_ptr<Pool> pool;  // set before the first connection is accepted

  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  int active = 0;
  std::atomic<bool> shutting_down{false};
  std::atomic<bool> torn_down{false};
};

// One place among the active requests, released when it is destroyed, whatever ends the session.
class ActiveSlot {
 public:
  explicit ActiveSlot(Core& core) : core_(core) { core_.AddActive(1); }
  ~ActiveSlot() { core_.AddActive(-1); }
  ActiveSlot(const ActiveSlot&) = delete;
  ActiveSlot& operator=(const ActiveSlot&) = delete;

 private:
  Core& core_;
};

}  // namespace hullwatch::platform::http::internal
