// A scrape of a thousand containers adds no thread to the process: the daemon requests wait in
// the transport, not in threads of their own.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fake_daemon.h"
#include "process.h"

namespace hullwatch::testing {
namespace {

using test_support::FakeDaemon;
using test_support::FakeDaemonOptions;

FakeDaemonOptions NoFixtures() {
  FakeDaemonOptions options;
  options.fixtures = false;
  return options;
}

// Each entry in /proc/<pid>/task is one thread; if the directory cannot be read the loop stops and
// returns the count so far.
int Threads(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Matches only at the start of a line after a newline, so a match on the body's very first line
// would not count.
int Count(const std::string& body, const std::string& prefix) {
  int n = 0;
  for (auto at = body.find("\n" + prefix); at != std::string::npos;
       at = body.find("\n" + prefix, at + 1)) {
    ++n;
  }
  return n;
}

TEST(ScrapeThreads, ThousandContainersAddNoThread) {
  constexpr int kContainers = 1000;
  FakeDaemon daemon(NoFixtures());
  daemon.SetContainers(FakeDaemon::MakeContainers(kContainers));
  // Long enough that every request is seen in flight by the sampling below.
  daemon.SetDelay(std::chrono::milliseconds(500));
  TempDir dir;
  // A port written into the configuration, so the process is reachable at a known number once
  // WaitListening succeeds.
  const int port = FreePort();
  WriteFile(dir.path() / "hullwatch.yaml",
            "address: 127.0.0.1\nport: " + std::to_string(port) +
                "\nlog:\n  level: info\n  log_path: " + (dir.path() / "hullwatch.log").string() +
                "\n");
  Process p({HW_HULLWATCH, "--config=" + (dir.path() / "hullwatch.yaml").string()}, dir.path(),
            {"DOCKER_HOST=" + daemon.UnixHost()});
  ASSERT_TRUE(WaitListening(port)) << p.Stderr();
  std::this_thread::sleep_for(200ms);  // let start-up threads settle
  const int at_rest = Threads(p.pid());

  std::atomic<bool> done{false};
  std::string answer;
  std::thread scrape([&] {
    answer = RawRequest(port,
                        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                        120s);
    done = true;
  });
  // Sampled every 5 ms until the scrape ends; with a 500 ms delay per daemon request, any thread
  // started for a request shows up in peak.
  int peak = at_rest;
  while (!done) {
    peak = std::max(peak, Threads(p.pid()));
    std::this_thread::sleep_for(5ms);
  }
  scrape.join();
  ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 300);
  EXPECT_EQ(Count(answer, "docker_container_cpu_percent{"), kContainers);
  EXPECT_EQ(Count(answer, "docker_container_memory_bytes{"), kContainers);
  // Equal, not merely close: the scrape may add no thread at all.
  EXPECT_EQ(peak, at_rest) << "threads at rest " << at_rest << ", during the scrape " << peak;
}

}  // namespace
}  // namespace hullwatch::testing
