// The hullwatch binary as a process: its lines, its signals, its exit status.

#include "process.h"

#include <gtest/gtest.h>
#include <sys/un.h>

#include "support/listen_port.h"

namespace hullwatch::testing {
namespace {

// Each test gets a fresh TempDir holding the configuration, the child's stdout and stderr files
// and its log. WriteConfig and UseHungDaemon must come before Start, which reads the file and
// docker_host_ when it forks, and requests use port_, which only WaitServing fills in.
class HullwatchProcess : public ::testing::Test {
 protected:
  // Port 0: the kernel picks a free port when the process binds, so parallel tests never race
  // for one. The listening line names the configured address; the bound port comes from the
  // process's listening socket.
  void SetUp() override { WriteConfig(""); }

  // Replaces the whole file, so the last call before Start wins; `extra` is appended after the log
  // block and must be complete top-level YAML lines ending in a newline.
  void WriteConfig(const std::string& extra) {
    WriteFile(
        dir_.path() / "hullwatch.yaml",
        "address: 127.0.0.1\nport: " + std::to_string(config_port_) +
            "\nlog:\n  level: debug\n  log_path: " + (dir_.path() / "log/hullwatch.log").string() +
            "\n  max_size: 10MB\n  max_age: 168h\n" + extra);
  }

  // The binary path goes first because Process hands args[0] to execv as the program; extra
  // arguments follow --config, and DOCKER_HOST is added to the inherited environment.
  std::unique_ptr<Process> Start(std::vector<std::string> extra_args = {}) {
    std::vector<std::string> args = {HW_HULLWATCH,
                                     "--config=" + (dir_.path() / "hullwatch.yaml").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return std::make_unique<Process>(args, dir_.path(),
                                     std::vector<std::string>{"DOCKER_HOST=" + docker_host_});
  }

  std::string Log() const { return ReadFile(dir_.path() / "log/hullwatch.log"); }
  std::string ListeningLine() const {
    return "Listening and serving hullwatch on [http://127.0.0.1:" + std::to_string(config_port_) +
           "]\n";
  }

  // Waits for the listening line and the listening socket, and learns the bound port.
  void WaitServing(const Process& p) {
    // A failed ASSERT here returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_TRUE(p.WaitStdout(ListeningLine())) << p.Stderr();
    auto port = testkit::WaitListeningPort(p.pid());
    ASSERT_TRUE(port.has_value()) << "not listening";
    port_ = *port;
  }

  // A daemon socket that takes connections into its backlog and never answers.
  void UseHungDaemon() {
    // Never accepted: the exporter's connect completes into the backlog of 64 and its request is
    // never read, so it waits forever.
    hung_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = (dir_.path() / "hung.sock").string();
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    ASSERT_EQ(bind(hung_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(hung_fd_, 64), 0);
    docker_host_ = "unix://" + p;
  }

  // Opens a scrape that hangs on the daemon and keeps its connection open in `fd`. It is stuck
  // once its request to the daemon waits in the hung socket's backlog.
  void StartStuckScrape(const Process& p, int& fd) {
    ASSERT_NO_FATAL_FAILURE(WaitServing(p));
    fd = Connect(port_);
    // No Connection: close, and the caller keeps `fd` open, so the exporter holds this request
    // until the daemon answers, which never happens.
    const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    // The listening socket polls readable once a connection waits in its backlog, meaning the
    // exporter has reached the daemon for this scrape.
    pollfd pending{hung_fd_, POLLIN, 0};
    ASSERT_EQ(poll(&pending, 1, 5000), 1) << "the scrape never reached the daemon";
  }

  void TearDown() override {
    if (hung_fd_ >= 0) close(hung_fd_);
  }

  TempDir dir_;
  int config_port_ = 0;  // the port in the configuration file
  int port_ = 0;         // the port the process listens on
  int hung_fd_ = -1;
  // Names a socket that does not exist, so every daemon request fails; the metrics test relies on
  // this for its zero counts.
  std::string docker_host_ = "unix:///nonexistent/docker.sock";
};

TEST_F(HullwatchProcess, SignalStopsGracefullyWithExitZero) {
  struct Case {
    int sig;
    const char* name;
  } cases[] = {{SIGTERM, "terminated"}, {SIGINT, "interrupt"}};
  // Both passes share one directory, so the log is removed at the end of each to keep the second
  // InOrder check from matching lines of the first run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(WaitServing(*p));
    auto t0 = std::chrono::steady_clock::now();
    p->Signal(c.sig);
    auto st = p->Wait(5s);
    ASSERT_TRUE(st.has_value()) << "still running after the signal";
    // Measured from the signal, the stop must take under 2 s, well inside the 5 s wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    ASSERT_TRUE(WIFEXITED(*st));
    EXPECT_EQ(WEXITSTATUS(*st), 0);
    EXPECT_TRUE(InOrder(Log(), {std::string("service received signal: ") + c.name,
                                "Stopping Server", "Shutting down server...",
                                "Server gracefully stopped", "Exit exporter server completed"}));
    // Exact: the listening line with its newline, then the shutdown line with none after it.
    EXPECT_EQ(p->Stdout(), ListeningLine() + "Shutting down server...");
    std::filesystem::remove(dir_.path() / "log/hullwatch.log");
  }
}

TEST_F(HullwatchProcess, TakenPortEndsWithListenErrorAndStatusOne) {
  // The test holds the port from its own bind on port 0 until the process has ended.
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the kernel pick a free loopback port; listen keeps it taken while
  // config_port_ and the rewritten file point the process at it.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len), 0);
  config_port_ = ntohs(a.sin_port);
  WriteConfig("");

  auto p = Start();
  auto st = p->Wait(10s);
  // Closed only after Wait, so the port stays taken for the whole run.
  close(blocker);
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  const std::string text =
      "listen tcp 127.0.0.1:" + std::to_string(config_port_) + ": bind: address already in use";
  // Console log lines come first; the final line is the error's own text.
  const std::string err = p->Stderr();
  // Guards the substr below: for `text` of N characters, err needs at least N + 1 so its last N +
  // 1 characters, text plus newline, can be compared.
  ASSERT_GE(err.size(), text.size() + 1);
  EXPECT_EQ(err.substr(err.size() - text.size() - 1), text + "\n") << err;
  EXPECT_TRUE(
      InOrder(Log(), {"ListenAndServe Error: " + text, "Run error: " + text, "Stopping Server",
                      "Server gracefully stopped", "Exit exporter server completed"}));
}

TEST_F(HullwatchProcess, MetricsAnswersWithTheTextFormat) {
  auto p = Start();
  ASSERT_NO_FATAL_FAILURE(WaitServing(*p));
  std::string answer = Get(port_, "/metrics");
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8; "
                        "escaping=underscores\r\n"),
            std::string::npos)
      << answer;
  // Without a daemon the two counts are still there, at zero.
  EXPECT_NE(answer.find("\ndocker_running_containers 0\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\ndocker_total_count 0\n"), std::string::npos) << answer;
  p->Signal(SIGTERM);
  ASSERT_TRUE(p->Wait(5s).has_value());
}

TEST_F(HullwatchProcess, StuckScrapeDelaysNeitherOtherRoutesNorTheStop) {
  UseHungDaemon();
  auto p = Start();
  int scrape = -1;
  ASSERT_NO_FATAL_FAILURE(StartStuckScrape(*p, scrape));

  for (const char* path : {"/", "/healthz", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    auto t0 = std::chrono::steady_clock::now();
    std::string answer = RawRequest(
        port_, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        3s);
    EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }

  p->Signal(SIGTERM);
  auto st = p->Wait(5s);
  // The scrape stays open through the whole shutdown; the exit with status 0 and the "Server
  // shutdown timed out" line show the stop left the stuck request behind.
  close(scrape);
  ASSERT_TRUE(st.has_value()) << "a stuck scrape kept the process alive";
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 0);
  EXPECT_TRUE(InOrder(Log(), {"service received signal: terminated", "Stopping Server",
                              "Server shutdown timed out", "Exit exporter server completed"}));
}

TEST_F(HullwatchProcess, SecondSignalDuringSlowShutdownEndsAtOnce) {
  UseHungDaemon();
  auto p = Start();
  int scrape = -1;
  ASSERT_NO_FATAL_FAILURE(StartStuckScrape(*p, scrape));

  // The stdout line shows the first signal started a shutdown the stuck scrape keeps from
  // finishing; the second SIGINT must then take the default action.
  p->Signal(SIGINT);
  ASSERT_TRUE(p->WaitStdout("Shutting down server...", 2s));
  p->Signal(SIGINT);
  auto st = p->Wait(500ms);
  close(scrape);
  ASSERT_TRUE(st.has_value()) << "the second signal did not end the process";
  // Killed by the signal rather than exiting, so the completion line never reaches the log.
  ASSERT_TRUE(WIFSIGNALED(*st));
  EXPECT_EQ(WTERMSIG(*st), SIGINT);
  EXPECT_EQ(Log().find("Exit exporter server completed"), std::string::npos);
}

TEST_F(HullwatchProcess, VersionAndHelpEndAtOnceWithStatusZero) {
  struct Case {
    std::string option;
    std::string out;
    std::string err_has;  // help goes to standard error
  } cases[] = {
      {"--version", "hullwatch version " HW_VERSION "\n", ""},
      {"--help", "", "usage: hullwatch [<flags>]\n"},
  };
  // For --version err_has is empty and find("") returns 0, so that check passes whatever stderr
  // holds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    auto p = Start({c.option});
    auto st = p->Wait(5s);
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(WIFEXITED(*st));
    EXPECT_EQ(WEXITSTATUS(*st), 0);
    EXPECT_EQ(p->Stdout(), c.out);
    EXPECT_NE(p->Stderr().find(c.err_has), std::string::npos) << p->Stderr();
    EXPECT_EQ(p->Stderr().find("--version"), std::string::npos) << "the option stays hidden";
  }
}

TEST_F(HullwatchProcess, UnroutableMetricsPathIsRefusedAtSetUp) {
  // "\"\"" writes the YAML empty string; "metrics" lacks the leading slash, and the other three
  // are paths the server already routes.
  for (const char* path : {"\"\"", "metrics", "/", "/healthz", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    WriteConfig(std::string("metricsPath: ") + path + "\n");
    auto p = Start();
    auto st = p->Wait(5s);
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(WIFEXITED(*st));
    EXPECT_EQ(WEXITSTATUS(*st), 1);
    EXPECT_NE(p->Stderr().find("invalid metrics path"), std::string::npos) << p->Stderr();
  }
}

TEST_F(HullwatchProcess, EndlessArgumentFileIsAnOptionError) {
  // /dev/zero never ends, so only the 1 MiB limit on an argument file lets the process stop; the
  // 10 s wait catches one that keeps reading.
  auto p = Start({"@/dev/zero"});
  auto st = p->Wait(10s);
  ASSERT_TRUE(st.has_value()) << "still reading /dev/zero";
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  // The version line, then the one error line.
  const std::string line =
      "hullwatch: error: failed to read arguments from \"/dev/zero\": file is larger than 1 MiB, "
      "try --help\n";
  const std::string err = p->Stderr();
  ASSERT_GE(err.size(), line.size()) << err;
  EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(HullwatchProcess, InvalidScrapeUriIsLoggedWithoutItsPassword) {
  // The port "x" makes the URI fail to parse, yet the process keeps running, so only the listening
  // line is awaited before the stop.
  auto p = Start({"-s", "http://admin:hunter2@h:x/metrics"});
  ASSERT_TRUE(p->WaitStdout(ListeningLine())) << p->Stderr();
  p->Signal(SIGTERM);
  ASSERT_TRUE(p->Wait(5s).has_value());
  const std::string err = p->Stderr();
  // The log escapes the quotes inside msg, hence the backslashes; the password shows as xxxxx and
  // must appear nowhere on stderr.
  EXPECT_NE(err.find("parse \\\"http://admin:xxxxx@h:x/metrics\\\""), std::string::npos) << err;
  EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
}

TEST_F(HullwatchProcess, BadLogSizeEndsSetUpWithThreeLines) {
  WriteConfig("");
  // Appends a log block pointing into dir_/log with max_size 1e6, which the size parser rejects
  // with the unit name e6.
  WriteFile(dir_.path() / "hullwatch.yaml",
            ReadFile(dir_.path() / "hullwatch.yaml") + "log:\n  log_path: " +
                (dir_.path() / "log/x.log").string() + "\n  max_size: 1e6\n");
  auto p = Start();
  auto st = p->Wait(5s);
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  const std::string err = p->Stderr();
  EXPECT_TRUE(InOrder(
      err,
      {"level=error msg=\"Parsing log size failed: unhandled size name: e6\"\n",
       "level=error msg=\"SetUp error: unhandled size name: e6\"\n",
       "level=error msg=\"SetUp error: unhandled size name: e6\"\n", "unhandled size name: e6\n"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "log")) << "no log folder is made";
}

// Runs with no configuration file at all, so with the built-in port and log path: in a network
// and mount namespace of its own, so it neither takes the host's port 8080 nor writes /var/log.
TEST_F(HullwatchProcess, MissingFileRunsWithTheDefaults) {
  // Probes both namespaces at once; without root or unshare the test is skipped, not failed.
  if (geteuid() != 0 || system("unshare -m -n true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs root and unshare for a private network and /var/log";
  }
  const auto d = dir_.path();
  // A new network namespace starts with loopback down, so it is raised first, and a tmpfs over
  // /var/log takes the default log. curl polls /healthz up to 200 times 50 ms apart, about 10 s,
  // before TERM; `wait $pid || st=$?` records a non-zero status without set -e ending the script,
  // and the log is copied out before the tmpfs goes away. The script sits in single quotes, so the
  // temp paths must contain none.
  const std::string script =
      "set -e; ip link set lo up; mount -t tmpfs tmpfs /var/log; "
      "DOCKER_HOST=unix:///nonexistent.sock " HW_HULLWATCH " --config=" +
      (d / "missing.yaml").string() + " >" + (d / "out").string() + " 2>" + (d / "err").string() +
      " & pid=$!; "
      "for i in $(seq 200); do curl -sf http://127.0.0.1:8080/healthz >/dev/null && break; sleep "
      "0.05; done; "
      "kill -TERM $pid; st=0; wait $pid || st=$?; echo $st >" +
      (d / "status").string() +
      "; "
      "cat /var/log/exporter.log >" +
      (d / "log").string();
  // Private propagation keeps the tmpfs mount off the host; status 0 means every step of the set
  // -e script succeeded.
  ASSERT_EQ(system(("unshare -m -n --propagation private sh -c '" + script + "'").c_str()), 0);
  EXPECT_EQ(ReadFile(d / "status"), "0\n");
  EXPECT_EQ(ReadFile(d / "out"),
            "Listening and serving hullwatch on [http://127.0.0.1:8080]\nShutting down server...");
  const std::string missing = (d / "missing.yaml").string();
  EXPECT_TRUE(InOrder(ReadFile(d / "err"), {"level=error msg=\"Failed to read config file: open " +
                                                missing + ": no such file or directory\"\n",
                                            "level=info msg=\"Use default config\"\n"}));
  const std::string log = ReadFile(d / "log");
  EXPECT_TRUE(InOrder(log, {"[INFO] ", "Server is running on 127.0.0.1:8080", "[ERROR] ",
                            missing + " file not found\n", "[DEBUG] ", "Use default config\n",
                            "Exit exporter server completed\n"}));
}

}  // namespace
}  // namespace hullwatch::testing
