// Load and fault tests of the hullwatch binary: many concurrent scrapes, a hung daemon with
// impatient scrapers, thousands of idle connections, SIGTERM under load and malformed requests.
// Everything runs over loopback against the fake Docker daemon; every wait is bounded.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "fake_daemon.h"
#include "process.h"

namespace hullwatch::testing {
namespace {

using test_support::FakeDaemon;

// One HTTP answer read from a connection the server closed.
struct Answer {
  // Stays 0 when the reply does not start with "HTTP/1.1 " or has no blank line ending the head.
  int status = 0;
  std::string head;
  std::string body;
  bool complete = false;  // the body's length matched its framing
};

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Answer ParseAnswer(const std::string& raw) {
  Answer a;
  size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return a;
  // Offset 9 is the length of "HTTP/1.1 ", where the status code begins.
  a.status = std::atoi(raw.c_str() + 9);
  a.head = raw.substr(0, end);
  std::string rest = raw.substr(end + 4);
  // Headers are lowercased so any case matches; the leading "\r\n" keeps the status line from
  // matching and makes the name start a line.
  std::string head = Lower(a.head);
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    size_t pos = 0;
    for (;;) {
      size_t eol = rest.find("\r\n", pos);
      if (eol == std::string::npos) return a;
      // For rest "5\r\nhello\r\n0\r\n\r\n": eol is 1, n is 5, the check 1+2+5+2 = 10 fits, body
      // becomes "hello" and pos 10; the next size is 0, so the loop ends with the answer complete.
      size_t n = std::strtoul(rest.substr(pos, eol - pos).c_str(), nullptr, 16);
      if (n == 0) break;
      // A chunk cut short leaves the answer incomplete with the body read so far.
      if (eol + 2 + n + 2 > rest.size()) return a;
      a.body.append(rest, eol + 2, n);
      pos = eol + 2 + n + 2;
    }
    a.complete = true;
  } else if (size_t cl = head.find("\r\ncontent-length: "); cl != std::string::npos) {
    // 18 is the length of "\r\ncontent-length: "; an answer with neither framing keeps complete
    // false and an empty body.
    size_t n = std::strtoul(head.c_str() + cl + 18, nullptr, 10);
    a.body = rest;
    a.complete = rest.size() == n;
  }
  return a;
}

// Checks the prefix at each line start, the first line included; a last line without a newline
// still counts.
int CountLines(const std::string& body, const std::string& prefix) {
  int n = 0;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find('\n', pos);
    if (eol == std::string::npos) eol = body.size();
    if (body.compare(pos, prefix.size(), prefix) == 0) ++n;
    pos = eol + 1;
  }
  return n;
}

// "task" counts threads and "fd" open descriptors; an unreadable directory gives 0.
int CountEntries(pid_t pid, const char* what) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/" + what, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Takes the hard limit of open files as the soft one; children inherit it across exec.
rlim_t RaiseOpenFiles() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  // The hard limit, which the caller compares with what it needs.
  return r.rlim_cur;
}

bool SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; a zero or failed
    // send returns false.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads what arrives on `fd` until it is closed or `timeout` passes without data.
std::string ReadSome(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout restarts with each poll, so the total can exceed it while data keeps arriving.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

double MillisSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

class Load : public ::testing::Test {
 protected:
  // RawRequest writes with write(), which would raise SIGPIPE on a connection the server already
  // closed; ignoring it for the suite keeps that from killing the test process.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    port_ = FreePort();
    WriteFile(dir_.path() / "hullwatch.yaml",
              "address: 127.0.0.1\nport: " + std::to_string(port_) +
                  "\nlog:\n  level: info\n  log_path: " + (dir_.path() / "hullwatch.log").string() +
                  "\n  max_size: 10MB\n  max_age: 168h\n");
  }

  void Start() {
    process_ = std::make_unique<Process>(
        std::vector<std::string>{HW_HULLWATCH,
                                 "--config=" + (dir_.path() / "hullwatch.yaml").string()},
        dir_.path(), std::vector<std::string>{"DOCKER_HOST=" + daemon_.UnixHost()});
    // Returns only from Start on failure, yet the tests call Start unwrapped, so they go on to
    // fail on the port instead.
    ASSERT_TRUE(WaitListening(port_)) << process_->Stderr();
  }

  // A zero wait is one non-blocking waitpid; once the process is reaped its status stays, so Alive
  // stays false.
  bool Alive() { return !process_->Wait(std::chrono::milliseconds(0)).has_value(); }

  Answer Scrape(std::chrono::milliseconds timeout) {
    return ParseAnswer(RawRequest(
        port_, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", timeout));
  }

  // /healthz and "/" both answer 200; prints how long each took.
  void ExpectServing(const char* when) {
    for (const char* path : {"/healthz", "/"}) {
      auto t0 = std::chrono::steady_clock::now();
      Answer a = ParseAnswer(RawRequest(
          port_,
          "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
          5s));
      std::printf("%s: GET %s answered %d in %.1f ms\n", when, path, a.status, MillisSince(t0));
      EXPECT_EQ(a.status, 200) << when << ": " << path;
    }
  }

  TempDir dir_;
  FakeDaemon daemon_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// Every concurrent scrape sees every container in every per-container family.
TEST_F(Load, ConcurrentScrapesLoseNoSample) {
  constexpr int kContainers = 100, kScrapes = 64;
  daemon_.SetContainers(FakeDaemon::MakeContainers(kContainers));
  // Each statistics request from the daemon takes 1 s, so all 64 scrapes overlap in the exporter.
  daemon_.SetDelay(1s);
  Start();

  std::vector<Answer> answers(kScrapes);
  std::vector<std::thread> clients;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kScrapes; ++i) {
    // A 300 s timeout so a slow machine yields a complete answer rather than a cut one.
    clients.emplace_back([&, i] { answers[i] = Scrape(300s); });
  }
  for (auto& c : clients) c.join();
  std::printf("%d concurrent scrapes of %d containers (1 s statistics delay) took %.0f ms\n",
              kScrapes, kContainers, MillisSince(t0));

  for (int i = 0; i < kScrapes; ++i) {
    SCOPED_TRACE("scrape " + std::to_string(i));
    ASSERT_EQ(answers[i].status, 200) << answers[i].head;
    // complete means the body matched its framing, so a count below 100 cannot come from a
    // truncated read.
    ASSERT_TRUE(answers[i].complete) << answers[i].head;
    for (const char* family : {"docker_container_up{", "docker_container_cpu_percent{",
                               "docker_container_memory_bytes{"}) {
      EXPECT_EQ(CountLines(answers[i].body, family), kContainers) << family;
    }
    // The exact line, value included, must appear once.
    EXPECT_EQ(CountLines(answers[i].body, "docker_total_count " + std::to_string(kContainers)), 1);
    EXPECT_EQ(
        CountLines(answers[i].body, "docker_running_containers " + std::to_string(kContainers)), 1);
  }
  EXPECT_TRUE(Alive());
  if (HasFailure())
    std::printf("hullwatch stderr:\n%s\n", process_->Stderr().substr(0, 3000).c_str());
}

// Scrapers that give up on a hung daemon leave nothing behind: their daemon requests are
// abandoned, the threads and descriptors they used are released, and the other pages stay quick.
TEST_F(Load, AbandonedScrapesOfAHungDaemonReleaseEverything) {
  constexpr int kScrapes = 200;
  daemon_.SetContainers(FakeDaemon::MakeContainers(10));
  // The daemon takes requests and never answers, so every scrape waits on it until its client goes
  // away.
  daemon_.SetHung(true);
  Start();
  pid_t pid = process_->pid();
  ExpectServing("before");
  std::this_thread::sleep_for(200ms);
  const int threads_before = CountEntries(pid, "task"), fds_before = CountEntries(pid, "fd");
  const int daemon_conns_before = daemon_.OpenConnections();

  std::vector<int> fds;
  // No Connection: close: each scrape stays pending in the exporter until its client closes.
  const std::string req = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < kScrapes; ++i) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, req));
    fds.push_back(fd);
  }
  // Time for all 200 requests to reach the daemon before the peaks are sampled.
  std::this_thread::sleep_for(500ms);
  const int threads_peak = CountEntries(pid, "task"), fds_peak = CountEntries(pid, "fd");
  const int daemon_conns_peak = daemon_.OpenConnections();
  // Closing every client abandons its scrape; the exporter must drop the matching daemon request.
  for (int fd : fds) close(fd);

  ExpectServing("right after the scrapers gave up");

  // Wait (bounded) for the process to come back to its resting state.
  int threads_after = 0, fds_after = 0, daemon_conns_after = 0;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls every 100 ms for up to 20 s until threads and descriptors are within 2 of the start and
  // daemon connections are back to it.
  do {
    std::this_thread::sleep_for(100ms);
    threads_after = CountEntries(pid, "task");
    fds_after = CountEntries(pid, "fd");
    daemon_conns_after = daemon_.OpenConnections();
  } while ((threads_after > threads_before + 2 || fds_after > fds_before + 2 ||
            daemon_conns_after > daemon_conns_before) &&
           std::chrono::steady_clock::now() < deadline);

  std::printf("threads: %d before, %d with %d hung scrapes, %d after\n", threads_before,
              threads_peak, kScrapes, threads_after);
  std::printf("descriptors: %d before, %d with %d hung scrapes, %d after\n", fds_before, fds_peak,
              kScrapes, fds_after);
  std::printf("daemon connections: %d before, %d with %d hung scrapes, %d after\n",
              daemon_conns_before, daemon_conns_peak, kScrapes, daemon_conns_after);
  EXPECT_GT(daemon_conns_peak, daemon_conns_before) << "the scrapes never reached the daemon";
  EXPECT_LE(threads_after, threads_before + 2);
  EXPECT_LE(fds_after, fds_before + 2);
  EXPECT_LE(daemon_conns_after, daemon_conns_before) << "daemon requests were not abandoned";
  ExpectServing("after");
  EXPECT_TRUE(Alive());
}

TEST_F(Load, ThousandsOfIdleConnections) {
  constexpr int kIdle = 5000;
  // The test holds 5000 client sockets and the child inherits the limit for its own 5000, with 500
  // spare for everything else.
  ASSERT_GE(RaiseOpenFiles(), static_cast<rlim_t>(kIdle + 500)) << "open-file limit too low";
  Start();
  pid_t pid = process_->pid();
  std::vector<int> fds;
  for (int i = 0; i < kIdle; ++i) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0) << "connection " << i;
    fds.push_back(fd);
  }
  // Gives the process time to accept the connections before it is counted and checked.
  std::this_thread::sleep_for(300ms);
  std::printf("%d idle connections held; the process has %d descriptors and %d threads\n", kIdle,
              CountEntries(pid, "fd"), CountEntries(pid, "task"));
  EXPECT_TRUE(Alive());
  ExpectServing("with idle connections");
  for (int fd : fds) close(fd);
  EXPECT_TRUE(Alive());
}

TEST_F(Load, SigtermUnderLoadExitsZero) {
  daemon_.SetContainers(FakeDaemon::MakeContainers(50));
  daemon_.SetDelay(300ms);
  Start();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  // 16 clients scrape in a loop while each daemon request takes 300 ms, so scrapes are in flight
  // when the signal arrives.
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        if (Scrape(5s).status == 200) ++answered;
      }
    });
  }
  std::this_thread::sleep_for(2s);
  auto t0 = std::chrono::steady_clock::now();
  process_->Signal(SIGTERM);
  auto st = process_->Wait(3s);  // one second of grace, and room for a loaded machine
  double took = MillisSince(t0);
  // Set only after Wait, so clients keep scraping through the shutdown; once the process is gone
  // their connects fail and each loop ends quickly.
  stop = true;
  for (auto& c : clients) c.join();
  std::printf("SIGTERM with 16 scrapers (%d scrapes answered) ended the process in %.0f ms\n",
              answered.load(), took);
  ASSERT_TRUE(st.has_value()) << "still running after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*st)) << "status " << *st;
  EXPECT_EQ(WEXITSTATUS(*st), 0) << process_->Stderr();
}

// Malformed and unusual requests: each is refused with 400 or 431 or answered properly, and the
// process serves the next client.
TEST_F(Load, MalformedRequestsNeverCrash) {
  Start();
  struct Case {
    const char* name;
    std::string request;
    // Several are listed where the server may answer either way.
    std::vector<std::string> status_lines;  // any of these starts the answer
    // More than 1 only for pipelining, where all three requests share one connection.
    int answers = 1;                        // complete answers expected (pipelining)
  } cases[] = {
      {"bad request line", "GARBAGE\r\n\r\n", {"HTTP/1.1 400 "}},
      {"extra spaces in request line",
       "GET  /healthz  HTTP/1.1\r\nHost: x\r\n\r\n",
       {"HTTP/1.1 400 "}},
      {"request line without version (HTTP/0.9)", "GET /\r\n\r\n", {"HTTP/1.1 400 "}},
      {"HTTP/0.9 version", "GET / HTTP/0.9\r\nHost: x\r\n\r\n", {"HTTP/1.1 400 ", "HTTP/1.1 505 "}},
      {"unknown major version",
       "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
       {"HTTP/1.1 400 ", "HTTP/1.1 505 "}},
      {"header over 1 MB",
       "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100 * 1024, 'a') + "\r\n\r\n",
       {"HTTP/1.1 431 "}},
      {"header without colon",
       "GET /healthz HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n",
       {"HTTP/1.1 400 "}},
      {"non-ASCII header name",
       "GET /healthz HTTP/1.1\r\nHost: x\r\nX-\xc3\xa9: 1\r\n\r\n",
       {"HTTP/1.1 400 "}},
      {"broken chunked body",
       "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       {"HTTP/1.1 400 "}},
      {"chunk size overflow",
       "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "ffffffffffffffffff\r\nx\r\n0\r\n\r\n",
       {"HTTP/1.1 400 "}},
      {"two Content-Length values",
       "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       {"HTTP/1.1 400 "}},
      {"pipelined requests",
       "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"
       "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 200 "},
       3},
      {"percent-encoded path", "GET /%68ealthz HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP/1.1 200 "}},
      {"malformed escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP/1.1 400 "}},
      {"encoded NUL",
       "GET /healthz%00 HTTP/1.1\r\nHost: x\r\n\r\n",
       {"HTTP/1.1 404 ", "HTTP/1.1 400 "}},
      {"non-ASCII path", "GET /caf\xc3\xa9 HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP/1.1 404 "}},
      {"invalid UTF-8 path", "GET /\xff\xfe HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP/1.1 404 "}},
      {"dot segments", "GET /a/../healthz HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP/1.1 301 "}},
      {"long path",
       "GET /" + std::string(200 * 1024, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       {"HTTP/1.1 404 "}},
  };
  // Each case uses a fresh connection, so a refused request cannot disturb the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    SendAll(fd, c.request);  // the server may refuse before it has read everything
    // Closing the write side sends EOF after the request, so the server sees its end and closes
    // after answering.
    shutdown(fd, SHUT_WR);
    std::string got = ReadSome(fd, 5000ms);
    close(fd);
    bool matched = false;
    for (const auto& s : c.status_lines) matched = matched || got.rfind(s, 0) == 0;
    EXPECT_TRUE(matched) << got.substr(0, 200);
    int answers = 0;
    // Counts every "HTTP/1.1 " in the reply: a refusal must send one answer, the pipelined case
    // three.
    for (size_t pos = 0; (pos = got.find("HTTP/1.1 ", pos)) != std::string::npos; ++pos) ++answers;
    EXPECT_EQ(answers, c.answers) << got.substr(0, 400);
    // Checked after every case, so a crash is pinned to the request that caused it.
    ASSERT_TRUE(Alive()) << process_->Stderr();
  }

  // A request that is never finished is kept open while others are served; its end, when it
  // comes, is answered.
  int slow = Connect(port_);
  ASSERT_GE(slow, 0);
  // Headers without the closing blank line leave the request unfinished.
  ASSERT_TRUE(SendAll(slow, "GET /healthz HTTP/1.1\r\nHost: x\r\n"));
  ExpectServing("with an unfinished request open");
  EXPECT_EQ(ReadSome(slow, 300ms), "") << "the unfinished request was answered or closed";
  // Finishing the head with Connection: close makes the server answer and then close, which ends
  // ReadSome.
  ASSERT_TRUE(SendAll(slow, "Connection: close\r\n\r\n"));
  EXPECT_EQ(ParseAnswer(ReadSome(slow, 5000ms)).status, 200);
  close(slow);
  EXPECT_TRUE(Alive());
}

}  // namespace
}  // namespace hullwatch::testing
