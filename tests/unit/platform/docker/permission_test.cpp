// The "permission denied" text needs a user the socket refuses; root is never refused, so the
// request runs in a helper process as nobody.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "fake_daemon.h"
#include "support/temp_dir.h"

namespace {

using hullwatch::test_support::FakeDaemon;
using hullwatch::test_support::FakeDaemonOptions;

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 512> buf;
  while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PermissionDenied, SocketThatMayNotBeOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the request as nobody";
  if (Shell("setpriv --reuid=65534 --regid=65534 --clear-groups id -u 2>/dev/null") != "65534") {
    GTEST_SKIP() << "setpriv cannot switch to nobody here";
  }
  hullwatch::testkit::TempDir tmp("hw-perm");
  const std::string dir = tmp.path().string();
  ::chmod(dir.c_str(), 0755);
  {
    FakeDaemonOptions options;
    options.dir = dir;
    options.listen_tcp = false;
    FakeDaemon daemon(options);
    ::chmod(daemon.SocketPath().c_str(), 0);
    // The helper is copied where nobody may run it.
    const std::string helper = dir + "/docker-get";
    std::filesystem::copy_file(HW_DOCKER_GET, helper);
    ::chmod(helper.c_str(), 0755);
    const std::string out =
        Shell("env DOCKER_HOST=" + daemon.UnixHost() +
              " DOCKER_API_VERSION=1.41 setpriv --reuid=65534 --regid=65534 --clear-groups " +
              helper + " /containers/json all=1");
    std::string url = "http://";
    for (char c : daemon.SocketPath()) url += c == '/' ? std::string("%2F") : std::string(1, c);
    EXPECT_EQ(out, "permission denied while trying to connect to the Docker daemon socket at " +
                       daemon.UnixHost() + ": Get \"" + url +
                       "/v1.41/containers/json?all=1\": dial unix " + daemon.SocketPath() +
                       ": connect: permission denied");
    EXPECT_TRUE(daemon.Requests().empty());
    // The same request as root goes through, so the text above came from the permissions.
    EXPECT_EQ(Shell("env DOCKER_HOST=" + daemon.UnixHost() + " DOCKER_API_VERSION=1.41 " + helper +
                    " /containers/json all=1"),
              "200");
  }
}

}  // namespace
