// What a large scrape costs the process: a thousand containers add no thread (the daemon requests
// wait in the transport, not in threads of their own), and after ten thousand the memory goes
// back.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_daemon.h"
#include "process.h"
#include "support/listen_port.h"

namespace hullwatch::testing {
namespace {

using test_support::FakeDaemon;
using test_support::FakeDaemonOptions;

// Unix socket only: a TCP listener of the test process, seen in the child between fork and exec,
// would pass for the exporter's port.
FakeDaemonOptions NoFixtures() {
  FakeDaemonOptions options;
  options.fixtures = false;
  options.listen_tcp = false;
  return options;
}

int Threads(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(256, '\n');
  }
  return -1;
}

std::string Scrape(int port) {
  return RawRequest(port,
                    "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                    120s);
}

// hullwatch on port 0 over `daemon`; the port is read back from the process.
struct Exporter {
  Exporter(const FakeDaemon& daemon, const TempDir& dir)
      : process({HW_HULLWATCH, "--config=" + Config(dir)}, dir.path(),
                {"DOCKER_HOST=" + daemon.UnixHost()}) {
    port = testkit::WaitListeningPort(process.pid(), 10s).value_or(0);
  }
  static std::string Config(const TempDir& dir) {
    const fs::path path = dir.path() / "hullwatch.yaml";
    WriteFile(path, "address: 127.0.0.1\nport: 0\nlog:\n  level: info\n  log_path: " +
                        (dir.path() / "hullwatch.log").string() + "\n");
    return path.string();
  }
  Process process;
  int port = 0;
};

int Count(const std::string& body, const std::string& prefix) {
  int n = 0;
  for (auto at = body.find("\n" + prefix); at != std::string::npos;
       at = body.find("\n" + prefix, at + 1)) {
    ++n;
  }
  return n;
}

TEST(ScrapeResources, ThousandContainersAddNoThread) {
  constexpr int kContainers = 1000;
  FakeDaemon daemon(NoFixtures());
  daemon.SetContainers(FakeDaemon::MakeContainers(kContainers));
  // Long enough that every request is seen in flight by the sampling below.
  daemon.SetDelay(std::chrono::milliseconds(500));
  TempDir dir;
  Exporter exporter(daemon, dir);
  Process& p = exporter.process;
  const int port = exporter.port;
  ASSERT_NE(port, 0) << p.Stderr();
  std::this_thread::sleep_for(200ms);  // let start-up threads settle
  const int at_rest = Threads(p.pid());

  std::atomic<bool> done{false};
  std::string answer;
  std::thread scrape([&] {
    answer = Scrape(port);
    done = true;
  });
  int peak = at_rest;
  while (!done) {
    peak = std::max(peak, Threads(p.pid()));
    std::this_thread::sleep_for(5ms);
  }
  scrape.join();
  ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 300);
  EXPECT_EQ(Count(answer, "docker_container_cpu_percent{"), kContainers);
  EXPECT_EQ(Count(answer, "docker_container_memory_bytes{"), kContainers);
  EXPECT_EQ(peak, at_rest) << "threads at rest " << at_rest << ", during the scrape " << peak;
}

// The memory a scrape of ten thousand containers takes is given back once it is answered.
TEST(ScrapeResources, MemoryReturnsAfterTenThousandContainers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory would hide what is measured";
#endif
  constexpr int kContainers = 10'000;
  FakeDaemon daemon(NoFixtures());
  daemon.SetContainers(FakeDaemon::MakeContainers(10));
  TempDir dir;
  Exporter exporter(daemon, dir);
  ASSERT_NE(exporter.port, 0) << exporter.process.Stderr();
  ASSERT_NE(Scrape(exporter.port).find("HTTP/1.1 200"), std::string::npos);
  const long before = ResidentKiB(exporter.process.pid());

  daemon.SetContainers(FakeDaemon::MakeContainers(kContainers));
  const std::string answer = Scrape(exporter.port);
  ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 300);
  EXPECT_EQ(Count(answer, "docker_container_memory_bytes{"), kContainers);
  const long after = ResidentKiB(exporter.process.pid());
  std::printf("resident memory: %ld KiB before, %ld KiB after a scrape of %d containers\n", before,
              after, kContainers);
  EXPECT_LE(after - before, 10L * 1024);
}

}  // namespace
}  // namespace hullwatch::testing
