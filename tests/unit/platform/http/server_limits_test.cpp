// The server under hostile and slow clients and careless handlers: bounded reads, timeouts, the
// handler pool, a graceful stop after each, and header lines a handler cannot inject. Real
// server on 127.0.0.1:0; every wait is bounded.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"
#include "server_fixture.h"

namespace hullwatch::platform::http {
namespace {

using namespace std::chrono_literals;
using namespace http_test;
using Clock = std::chrono::steady_clock;

// Sanitizers keep shadow memory for every byte the server touches.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryFactor = 4;
#else
constexpr long kMemoryFactor = 1;
#endif

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n - 2;  // "." and ".."
}

int Threads() { return CountEntries("/proc/self/task"); }

// The thread count once it stops moving: workers of servers torn down before may still be ending.
int SettledThreads() {
  int last = Threads();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(20ms);
    int now = Threads();
    if (now == last) break;
    last = now;
  }
  return last;
}
int Descriptors() { return CountEntries("/proc/self/fd"); }

// Polls `cond` until it holds or `limit` passes.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = 10s) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

// A request sent as `prefix`, then `filler` repeated up to `filler_bytes` from a small block (so
// the client's own memory stays flat), then `suffix`, with `pause` between sends.
struct Hostile {
  std::string name;
  std::string prefix;
  char filler = 0;
  std::size_t filler_bytes = 0;
  std::string suffix;
  int want = 0;            // status of the answer; 0 when only a close is expected
  bool may_close = false;  // a close without an answer is also right (the server stopped reading)
  std::chrono::milliseconds pause{0};
};

TEST_F(ServerTest, HostileRequestsAreBoundedInTimeAndMemory) {
  ServeMux mux;
  mux.Handle("/", [](ResponseWriter& w, const Request& r) { Text(w, std::to_string(r.body.size())); });
  ServerOptions options;
  options.header_timeout = 1s;
  uint16_t port = Start(std::move(mux), options);
  const std::string post = "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string big = "GET / HTTP/1.1\r\nHost: t\r\nX-Big: ";
  std::string many_headers = "GET / HTTP/1.1\r\nHost: t\r\n";
  for (int i = 0; i < 10000; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
  std::string tiny_headers = "GET / HTTP/1.1\r\nHost: t\r\n";
  for (int i = 0; i < 200000; ++i) tiny_headers += "a:\r\n";
  Hostile cases[] = {
      {"64 MiB chunk-size line", post + "3", '0', 64 << 20, "", 400, true},
      {"64 MiB chunk extension", post + "3;", 'a', 64 << 20, "", 400, true},
      {"64 KiB header value", big, 'v', 64 << 10, "\r\n\r\n", 200},
      {"2 MiB header value", big, 'v', 2 << 20, "\r\n\r\n", 431, true},
      {"10,000 headers", many_headers + "\r\n", 0, 0, "", 200},
      {"200,000 tiny headers", tiny_headers + "\r\n", 0, 0, "", 200},
      {"header at one byte a second", "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ", 'x', 5, "", 0,
       true, 1000ms},
  };
  const long rss_before = ResidentKiB();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(port);
    ASSERT_TRUE(c.connected());
    auto start = Clock::now();
    std::thread sender([&] {
      c.Send(k.prefix);
      std::string block(std::min<std::size_t>(k.filler_bytes, 64 << 10), k.filler);
      if (k.pause.count() > 0) block.resize(1);
      for (std::size_t sent = 0; sent < k.filler_bytes && c.SendSome(block); sent += block.size()) {
        if (k.pause.count() > 0) std::this_thread::sleep_for(k.pause);
      }
      c.Send(k.suffix);
    });
    Response r = c.Read();
    auto took = Clock::now() - start;
    c.Shutdown();  // ends a sender still pushing bytes
    sender.join();
    if (k.want != 0 && !(k.may_close && !r.ok)) {
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.status, k.want) << r.head;
    }
    if (k.want == 0) {
      EXPECT_FALSE(r.ok) << r.head;
    }
    if (k.pause.count() > 0) {
      EXPECT_LT(took, 4s) << "the header timeout did not end the slow request";
    }
    EXPECT_LT(took, 9s);
    // The server holds at most a header and its buffer per connection, never the input.
    long grown = ResidentKiB() - rss_before;
    std::printf("%-28s answered %d after %lld ms, resident memory +%ld KiB\n", k.name.c_str(),
                r.status, static_cast<long long>(took / 1ms), grown);
    EXPECT_LT(grown, 40 * 1024 * kMemoryFactor) << "KiB";
  }
  Client after(port);
  after.Send(Get("/"));
  EXPECT_EQ(after.Read().body, "0");
  EXPECT_TRUE(Stop(5s).has_value());
  EXPECT_TRUE(last_shutdown_.has_value());
}

TEST_F(ServerTest, IdleAndSlowConnectionsAreClosedWhileOthersAreServed) {
  ServeMux mux;
  mux.Handle("/healthz", [](ResponseWriter& w, const Request&) { Text(w, "ok"); });
  // A scrape far slower than both timeouts is answered all the same.
  mux.Handle("/slow",
             [](ResponseWriter& w, const Request&) {
               std::this_thread::sleep_for(1500ms);
               Text(w, "slow");
             },
             {.blocking = true});
  ServerOptions options;
  options.header_timeout = 500ms;
  options.idle_timeout = 700ms;
  uint16_t port = Start(std::move(mux), options);

  Client fresh(port);  // never sends a byte: the header timeout runs from the accept
  Client kept(port);   // one request, then silence: the idle timeout
  kept.Send(Get("/healthz"));
  ASSERT_EQ(kept.Read().body, "ok");
  Client partial(port);  // half a header, then silence
  partial.Send("GET /healthz HTTP/1.1\r\nHo");
  Client slow(port);
  slow.Send(Get("/slow"));
  auto start = Clock::now();

  // Meanwhile a non-blocking route answers at once.
  Client probe(port);
  probe.Send(Get("/healthz"));
  EXPECT_EQ(probe.Read().body, "ok");

  struct Case {
    const char* name;
    Client& client;
    std::chrono::milliseconds low, high;
  } cases[] = {
      {"fresh", fresh, 300ms, 3s},
      {"partial header", partial, 300ms, 3s},
      {"idle keep-alive", kept, 500ms, 3s},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(k.client.ClosedByServer());
    auto took = Clock::now() - start;
    EXPECT_GT(took, k.low);
    EXPECT_LT(took, k.high);
  }
  Response r = slow.Read();
  EXPECT_EQ(r.body, "slow");
  EXPECT_GT(Clock::now() - start, 1400ms);
  slow.Send(Get("/healthz"));
  EXPECT_EQ(slow.Read().body, "ok");
}

// A header value of 64 KiB once threw out of the field container and kept the connection counted
// as active, so every later stop waited for its whole deadline.
TEST_F(ServerTest, GracefulStopAfterAHugeHeaderValueIsPrompt) {
  ServeMux mux;
  mux.Handle("/", [](ResponseWriter& w, const Request& r) {
    Text(w, std::to_string(r.header.Get("X-Big").size()));
  });
  uint16_t port = Start(std::move(mux));
  for (std::size_t size : {std::size_t{64} << 10, std::size_t{200} << 10}) {
    Client c(port);
    c.Send(Get("/", "X-Big: " + std::string(size, 'b') + "\r\n"));
    EXPECT_EQ(c.Read().body, std::to_string(size));
  }
  Client open(port);
  open.Send(Get("/", "X-Big: " + std::string(65536, 'b') + "\r\n"));
  ASSERT_EQ(open.Read().status, 200);
  auto start = Clock::now();
  auto served = Stop(5s);
  EXPECT_TRUE(last_shutdown_.has_value()) << last_shutdown_.error().Text();
  EXPECT_TRUE(served.has_value());
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(ServerTest, HeldBlockingRequestsUseABoundedPool) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit raised = limit;
  raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  if (raised.rlim_cur < 1200) GTEST_SKIP() << "open-file limit too low";

  constexpr int kHeld = 500;
  constexpr int kLeaving = 200;
  auto release = std::make_shared<Event>();
  auto running = std::make_shared<std::atomic<int>>(0);
  auto ran = std::make_shared<std::mutex>();
  auto ran_ids = std::make_shared<std::multiset<std::string>>();
  ServeMux mux;
  mux.Handle("/hold",
             [=](ResponseWriter& w, const Request& r) {
               {
                 std::lock_guard lock(*ran);
                 ran_ids->insert(r.raw_query);
               }
               ++*running;
               release->Wait();
               Text(w, r.raw_query);
             },
             {.blocking = true});
  mux.Handle("/healthz", [](ResponseWriter& w, const Request&) { Text(w, "ok"); });
  const int threads_before = Threads();
  ServerOptions options;
  options.worker_idle = 200ms;
  uint16_t port = Start(std::move(mux), options);
  const int threads_at_rest = SettledThreads();

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kHeld; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    clients.back()->Send(Get("/hold?" + std::to_string(i)));
  }
  ASSERT_TRUE(WaitUntil([&] { return running->load() == 64; }));
  const int threads_held = Threads();
  Client probe(port);
  probe.Send(Get("/healthz"));
  EXPECT_EQ(probe.Read().body, "ok");

  // Clients of waiting requests leave; their connections end without running the handler.
  std::set<std::string> started;
  {
    std::lock_guard lock(*ran);
    started.insert(ran_ids->begin(), ran_ids->end());
  }
  std::set<int> left;
  for (int i = 0; i < kHeld && static_cast<int>(left.size()) < kLeaving; ++i) {
    if (started.count(std::to_string(i)) == 0) left.insert(i);
  }
  const int fds_before_leaving = Descriptors();
  for (int i : left) clients[static_cast<std::size_t>(i)]->Close();
  EXPECT_TRUE(WaitUntil([&] { return Descriptors() <= fds_before_leaving - 2 * kLeaving; }))
      << Descriptors() << " descriptors";
  release->Set();
  for (int i = 0; i < kHeld; ++i) {
    if (left.count(i) != 0) continue;
    EXPECT_EQ(clients[static_cast<std::size_t>(i)]->Read().body, std::to_string(i));
  }
  std::printf("threads: %d before the server, %d at rest, %d with %d requests held\n",
              threads_before, threads_at_rest, threads_held, kHeld);
  EXPECT_LE(threads_held, threads_at_rest + 64);
  // The extra workers end after their idle spell, and the resident ones stay.
  EXPECT_TRUE(WaitUntil([&] { return Threads() == threads_at_rest; })) << Threads();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(Threads(), threads_at_rest);
  std::lock_guard lock(*ran);
  EXPECT_EQ(static_cast<int>(ran_ids->size()), kHeld - kLeaving);
  for (int i : left) EXPECT_EQ(ran_ids->count(std::to_string(i)), 0u) << i;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// One scrape at a time runs on a resident worker: the thread count does not move.
TEST_F(ServerTest, OneBlockingRequestAtATimeStartsNoThread) {
  ServeMux mux;
  auto entered = std::make_shared<Event>();
  auto release = std::make_shared<Event>();
  mux.Handle("/m",
             [=](ResponseWriter& w, const Request&) {
               entered->Set();
               release->Wait();
               Text(w, "m");
             },
             {.blocking = true});
  uint16_t port = Start(std::move(mux));
  const int at_rest = SettledThreads();
  Client c(port);
  c.Send(Get("/m"));
  ASSERT_TRUE(entered->WaitFor(10s));
  EXPECT_EQ(Threads(), at_rest);
  release->Set();
  EXPECT_EQ(c.Read().body, "m");
  for (int i = 0; i < 5; ++i) {
    c.Send(Get("/m"));
    EXPECT_EQ(c.Read().body, "m");
  }
  EXPECT_EQ(Threads(), at_rest);
}

// A handler cannot inject header lines; invalid names are dropped, values trimmed, and an unknown
// status gets a generic reason.
TEST_F(ServerTest, HandlerHeadersCannotInjectLines) {
  ServeMux mux;
  mux.Handle("/", [](ResponseWriter& w, const Request&) {
    w.Header().Add("X-Ok", "  spaced value\t");
    w.Header().Add("X-Evil", "a\r\nSet-Cookie: x=1");
    w.Header().Add("Bad Name", "v");
    w.Header().Add("Bad:Name", "v");
    w.WriteHeader(599);
  });
  Client c(Start(std::move(mux)));
  c.Send("GET / HTTP/1.0\r\n\r\n");
  Response r = c.Read();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.head, "HTTP/1.0 599 status code 599\r\nX-Ok: spaced value\r\n"
                    "X-Evil: a  Set-Cookie: x=1\r\nDate: " + r.fields["date"] +
                    "\r\nContent-Length: 0");
}

}  // namespace
}  // namespace hullwatch::platform::http
