#pragma once
// Test helpers for the rotating log file: a temp folder per test, a fake clock, file helpers and
// a way to run a check without root's power over permissions.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "logger/filerotator.h"
#include "support/temp_dir.h"

namespace hullwatch::logger::testing {

class FakeClock : public Clock {
 public:
  std::chrono::steady_clock::time_point SteadyNow() const override {
    auto now = steady;
    steady += tick;
    return now;
  }
  std::chrono::system_clock::time_point SystemNow() const override { return system; }

  mutable std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point system{std::chrono::seconds(1709622489)};
  std::chrono::nanoseconds tick{0};  // added to the steady clock after each reading
};

using testkit::ReadFile;

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The uid and gid that checks of permissions run as when the tests run as root.
inline constexpr uid_t kNobody = 65534;

// Runs `check` where permissions apply: in a child process as nobody when running as root,
// else right here. Returns what `check` returned, or a text naming the failure.
inline std::string RunUnprivileged(const std::function<std::string()>& check) {
  if (geteuid() != 0) return check();
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = (setgid(kNobody) == 0 && setuid(kNobody) == 0) ? check() : "setuid failed";
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child died";
  return out;
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder belongs to the user that unprivileged checks run as.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
    }
  }
  // A test may take the folder's permissions away; give them back so it can be removed.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  testkit::TempDir tmp_{"hw-logger"};
  std::string dir_ = tmp_.path();
  FakeClock clock_;
};

}  // namespace hullwatch::logger::testing
