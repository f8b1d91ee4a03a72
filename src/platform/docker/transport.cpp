#include "platform/docker/transport.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

namespace hullwatch::platform::docker {
namespace {

constexpr std::size_t kMaxPooledHandles = 64;

struct Transfer {
  Transfer(const TransferRequest& r, Transport::Completion d) : request(r), done(std::move(d)) {}
  TransferRequest request;  // a copy: the caller does not wait for the loop to be done with it
  Transport::Completion done;

  // Loop thread only.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  TransferResult result;
  bool too_large = false;
  bool finished = false;

  // Set from whichever thread requests the stop; read by the loop before it starts the transfer.
  std::atomic<bool> cancel_requested{false};
  // Holds a reference to this transfer until the loop finishes it and resets the callback.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->result.body.size() + len > t->request.max_body) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->result.body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->result.headers.clear();  // a new answer head (after 1xx) starts over
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->result.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return len;
}

// Half the soft descriptor limit, so that the HTTP side and the log keep theirs.
long ConnectionCap() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const auto half = static_cast<long long>(rl.rlim_cur / 2);
  return static_cast<long>(std::clamp<long long>(half, 8, kMaxConnections));
}

}  // namespace

// The loop waits in epoll on the sockets curl names and on an eventfd that Submit, Cancel and
// the destructor write to. curl is then told which socket is ready, so each wake-up touches only
// the transfers it concerns, not every transfer in flight.
struct Transport::Impl {
  CURLM* multi = nullptr;
  long max_connections = 0;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::thread loop;

  std::mutex mu;  // guards the four fields below
  std::vector<std::shared_ptr<Transfer>> incoming;
  std::vector<std::shared_ptr<Transfer>> cancels;
  bool stopping = false;
  bool wake_pending = false;  // a wake-up is written and the loop has not taken the queues yet

  // Loop thread only.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
  std::vector<CURL*> pool;

  Impl() {
    static std::once_flag global_init;
    std::call_once(global_init, [] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      // With CURLOPT_NOSIGNAL curl leaves SIGPIPE alone, and a TLS write to a daemon that has
      // closed the connection would end the process; ignore it unless someone handles it.
      struct sigaction old {};
      if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        signal(SIGPIPE, SIG_IGN);
      }
    });
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    multi = curl_multi_init();
    if (epoll_fd < 0 || wake_fd < 0 || multi == nullptr) {
      CloseFds();
      if (multi != nullptr) curl_multi_cleanup(multi);
      throw std::runtime_error("cannot set up the daemon transport");
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &wake);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    max_connections = ConnectionCap();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // Requests beyond this wait in curl's queue: a burst of scrapes must not run the process out
    // of descriptors or overflow the daemon's listen backlog.
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections);
    loop = std::thread([this] { Run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    Wake();
    loop.join();
    std::vector<std::shared_ptr<Transfer>> left;
    {
      std::lock_guard lock(mu);
      left.swap(incoming);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      left.push_back(t);
    }
    active.clear();
    for (auto& t : left) {
      Release(*t);
      t->result.curl_code = CURLE_ABORTED_BY_CALLBACK;
      t->result.error = "transport closed";
      Finish(t);
    }
    for (CURL* easy : pool) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    CloseFds();
  }

  void CloseFds() {
    if (epoll_fd >= 0) close(epoll_fd);
    if (wake_fd >= 0) close(wake_fd);
  }

  void Wake() const {
    const uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }

  // Loop thread only (curl calls these from socket_action and add_handle).
  std::optional<std::chrono::steady_clock::time_point> timer;

  static int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(self->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    if (epoll_ctl(self->epoll_fd, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) {
      epoll_ctl(self->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    }
    return 0;
  }

  static int OnTimer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (timeout_ms < 0) {
      self->timer.reset();
    } else {
      self->timer = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
  }

  int WaitMs() const {
    if (!timer) return 1000;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *timer - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
  }

  // One wake-up per batch: a routine submitting hundreds of requests wakes the loop once.
  void Enqueue(std::vector<std::shared_ptr<Transfer>>& queue, std::shared_ptr<Transfer> t) {
    bool wake = false;
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(t));
      wake = !std::exchange(wake_pending, true);
    }
    if (wake) Wake();
  }

  void Submit(std::shared_ptr<Transfer> t) { Enqueue(incoming, std::move(t)); }
  void Cancel(std::shared_ptr<Transfer> t) { Enqueue(cancels, std::move(t)); }

  void Run() {
    std::vector<std::shared_ptr<Transfer>> starting;
    std::vector<std::shared_ptr<Transfer>> cancelling;
    epoll_event events[64];
    while (true) {
      const int n = epoll_wait(epoll_fd, events, 64, WaitMs());
      int running = 0;
      bool woken = false;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_fd) {
          uint64_t count = 0;
          (void)!read(wake_fd, &count, sizeof count);
          woken = true;
          continue;
        }
        const uint32_t e = events[i].events;
        const int mask = (e & EPOLLIN ? CURL_CSELECT_IN : 0) | (e & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                         (e & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
        curl_multi_socket_action(multi, fd, mask, &running);
      }
      if (woken) {
        {
          std::lock_guard lock(mu);
          if (stopping) return;
          starting.swap(incoming);
          cancelling.swap(cancels);
          wake_pending = false;
        }
        for (auto& t : starting) Start(t);
        for (auto& t : cancelling) Abandon(t);
        starting.clear();
        cancelling.clear();
      }
      if (timer && *timer <= std::chrono::steady_clock::now()) {
        timer.reset();
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) Complete(msg->easy_handle, msg->data.result);
      }
    }
  }

  // Hands the result over; the transfer is never touched again.
  static void Finish(const std::shared_ptr<Transfer>& t) {
    if (t->finished) return;  // a cancel may reach the loop before the transfer itself
    t->finished = true;
    t->on_stop.reset();  // waits for a stop callback running on another thread
    Transport::Completion done = std::move(t->done);
    try {
      done(std::move(t->result));
    } catch (...) {
      // A completion must not end the transport's thread.
    }
  }

  static void FinishCancelled(const std::shared_ptr<Transfer>& t) {
    t->result = TransferResult{};
    t->result.cancelled = true;
    Finish(t);
  }

  void Start(const std::shared_ptr<Transfer>& t) {
    if (t->finished) return;
    if (t->cancel_requested.load(std::memory_order_acquire)) {
      FinishCancelled(t);
      return;
    }
    CURL* easy = nullptr;
    if (!pool.empty()) {
      easy = pool.back();
      pool.pop_back();
      curl_easy_reset(easy);
    } else {
      easy = curl_easy_init();
    }
    if (easy == nullptr) {
      t->result.curl_code = CURLE_OUT_OF_MEMORY;
      t->result.error = "out of memory";
      Finish(t);
      return;
    }
    t->easy = easy;
    Configure(*t);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      Release(*t);
      t->result.curl_code = CURLE_FAILED_INIT;
      t->result.error = "could not start the transfer";
      Finish(t);
      return;
    }
    active.emplace(easy, t);
  }

  static void Configure(Transfer& t) {
    const TransferRequest& r = t.request;
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    // Each transfer in flight holds a receive buffer: half curl's default keeps a thousand in
    // flight 8 MiB lighter, and a statistics answer still arrives in one read.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 8192L);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (r.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (!r.unix_socket.empty())
      curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, r.unix_socket.c_str());
    // Always explicit, so that curl's own reading of the proxy variables never applies.
    curl_easy_setopt(e, CURLOPT_PROXY, r.proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (r.accept_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (!r.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, r.user_agent.c_str());
    if (r.tls != nullptr) {
      curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_blob cert{const_cast<char*>(r.tls->cert_pem.data()), r.tls->cert_pem.size(),
                     CURL_BLOB_COPY};
      curl_blob key{const_cast<char*>(r.tls->key_pem.data()), r.tls->key_pem.size(),
                    CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
      curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
      curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
      if (r.tls->ca_pem) {
        curl_blob ca{const_cast<char*>(r.tls->ca_pem->data()), r.tls->ca_pem->size(),
                     CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca);
        // Only ca.pem: without this the system's bundle would be trusted as well.
        curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
        curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      }
    }
    if (r.method == "GET") {
      t.header_list = curl_slist_append(nullptr, "Accept:");  // as a Go client: no Accept
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    }
  }

  void Release(Transfer& t) {
    if (t.header_list != nullptr) {
      curl_slist_free_all(t.header_list);
      t.header_list = nullptr;
    }
    if (t.easy == nullptr) return;
    if (pool.size() < kMaxPooledHandles) {
      pool.push_back(t.easy);
    } else {
      curl_easy_cleanup(t.easy);
    }
    t.easy = nullptr;
  }

  void Complete(CURL* easy, CURLcode code) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    std::shared_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    TransferResult& r = t->result;
    r.curl_code = code;
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    r.os_errno = static_cast<int>(os_errno);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
    if (code != CURLE_OK) {
      r.error = t->too_large           ? "response body too large"
                : t->errbuf[0] != '\0' ? std::string(t->errbuf)
                                       : std::string(curl_easy_strerror(code));
    }
    curl_multi_remove_handle(multi, easy);
    Release(*t);
    Finish(t);
  }

  // The caller has gone: drop the transfer; removing it mid-way closes its connection.
  void Abandon(const std::shared_ptr<Transfer>& t) {
    if (t->finished) return;
    if (t->easy != nullptr) {
      active.erase(t->easy);
      curl_multi_remove_handle(multi, t->easy);
      Release(*t);
    }
    FinishCancelled(t);
  }
};

Transport::Transport() : impl_(std::make_unique<Impl>()) {}
Transport::~Transport() = default;

long Transport::MaxConnections() const { return impl_->max_connections; }

void Transport::Submit(const TransferRequest& request, std::stop_token cancel, Completion done) {
  if (cancel.stop_requested()) {
    TransferResult r;
    r.cancelled = true;
    done(std::move(r));
    return;
  }
  auto t = std::make_shared<Transfer>(request, std::move(done));
  if (cancel.stop_possible()) {
    // May run at once on this thread; the loop sees the flag before it starts the transfer.
    t->on_stop.emplace(cancel, [impl = impl_.get(), t] {
      t->cancel_requested.store(true, std::memory_order_release);
      impl->Cancel(t);
    });
  }
  impl_->Submit(std::move(t));
}

TransferResult Transport::Perform(const TransferRequest& request, std::stop_token cancel) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<TransferResult> result;
  };
  auto w = std::make_shared<Wait>();
  Submit(request, std::move(cancel), [w](TransferResult r) {
    {
      std::lock_guard lock(w->mu);
      w->result = std::move(r);
    }
    w->cv.notify_all();
  });
  std::unique_lock lock(w->mu);
  w->cv.wait(lock, [&] { return w->result.has_value(); });
  return std::move(*w->result);
}

}  // namespace hullwatch::platform::docker
