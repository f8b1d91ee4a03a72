// The binary run as an unprivileged user against a daemon socket it may not open: the scrape
// still answers, and hullwatch_docker_up tells the truth beside the counts at 0.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_daemon.h"
#include "support/listen_port.h"
#include "tests/integration/metrics/child.h"
#include "tests/integration/metrics/real_daemon.h"

namespace hullwatch::metrics {
namespace {

namespace fs = std::filesystem;
using testing::Child;

constexpr int kNobody = 65534;

TEST(UnprivilegedProcess, SocketWithoutPermissionIsDockerDown) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the binary as another user";
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
  char tmpl[] = "/tmp/hwperm-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  ::chmod(dir.c_str(), 0755);
  fs::create_directories(dir / "log");
  ::chmod((dir / "log").c_str(), 0777);
  {
    test_support::FakeDaemonOptions options;
    options.dir = (dir / "daemon").string();
    options.listen_tcp = false;
    fs::create_directories(options.dir);
    ::chmod(options.dir.c_str(), 0755);
    test_support::FakeDaemon daemon(options);
    // Owned by root, open to root alone: what a user outside the docker group meets.
    ASSERT_EQ(::chmod(daemon.SocketPath().c_str(), 0600), 0);

    // Port 0: the kernel picks a free port, read back from the child's listening socket.
    std::ofstream(dir / "hullwatch.yaml")
        << "address: 127.0.0.1\nport: 0"
        << "\nlog:\n  log_path: " << (dir / "log/hullwatch.log").string() << "\n";
    std::string text;
    {
      Child hullwatch({HW_HULLWATCH, "--config=" + (dir / "hullwatch.yaml").string()},
                      dir / "hullwatch.out", {"DOCKER_HOST=" + daemon.UnixHost()}, kNobody);
      auto port = testkit::WaitListeningPort(hullwatch.pid(), std::chrono::seconds(10));
      ASSERT_TRUE(port.has_value()) << "hullwatch did not start";
      const std::string base = "http://127.0.0.1:" + std::to_string(*port);
      for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = testing::Run("curl -s --max-time 10 " + base + "/metrics").out;
      }
    }
    const std::string out = testing::Run("cat " + (dir / "hullwatch.out").string()).out;
    EXPECT_NE(text.find("\nhullwatch_docker_up 0\n"), std::string::npos) << text << out;
    EXPECT_NE(text.find("\ndocker_total_count 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hullwatch_docker_requests_failed_total{request=\"list\"} 5\n"),
              std::string::npos)
        << text;
    EXPECT_NE(out.find("Failed to list containers: permission denied while trying to connect to "
                       "the Docker daemon socket at " +
                       daemon.UnixHost()),
              std::string::npos)
        << out;
    // No request reached the daemon.
    EXPECT_TRUE(daemon.Requests().empty());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace hullwatch::metrics
