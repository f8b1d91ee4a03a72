#pragma once
// A real Docker daemon (Debian docker.io) of the test's own: its own temp folder, its own socket
// and a cgroup parent unique to the test, stopped by its pid and cleaned up at the end.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <vector>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace hullwatch::metrics::testing {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs `command` under /bin/sh and collects its standard output.
inline CommandResult Run(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The first of `tools` that is not installed, as the reason to skip; "" when all are there.
inline std::string MissingTool(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (::access(tool, X_OK) != 0) {
      return std::string(tool) + " is not installed (scripts/install-deps.sh)";
    }
  }
  return "";
}

// One try of our CPU figure against the daemon's own tool: recorded in `tries`, true when within
// 15 points. A busy loop must show in any case.
inline bool CpuNearReference(double ours, double reference, const std::string& tool,
                             std::vector<std::string>& tries) {
  tries.push_back("ours " + std::to_string(ours) + ", " + tool + " " + std::to_string(reference));
  EXPECT_GT(ours, 5) << "a busy loop must show";
  if (std::abs(ours - reference) > 15) return false;
  std::cout << "busy container: " << tries.back() << "\n";
  return true;
}

inline void FailNeverNear(const std::vector<std::string>& tries) {
  std::string all;
  for (const auto& t : tries) all += t + "; ";
  ADD_FAILURE() << "never within 15 points: " << all;
}

class RealDaemon {
 public:
  // Starts the daemon, or returns nullptr with the reason in `why_not`.
  static std::unique_ptr<RealDaemon> Start(std::string* why_not) {
    *why_not = MissingTool({"/usr/sbin/dockerd", "/usr/bin/docker", "/bin/busybox"});
    if (!why_not->empty()) return nullptr;
    if (::geteuid() != 0) {
      *why_not = "dockerd needs root";
      return nullptr;
    }
    std::unique_ptr<RealDaemon> d(new RealDaemon);
    try {
      d->tmp_.emplace("hwrd", "/tmp");  // short: the daemon's sockets live below it
    } catch (const std::exception&) {
      *why_not = "no temp folder";
      return nullptr;
    }
    d->dir_ = d->tmp_->path();
    d->cgroup_ = "hwrd_" + std::to_string(::getpid()) + "_" + d->dir_.filename().string().substr(5);
    std::string dir = d->dir_.string();
    std::string cmd = "/usr/sbin/dockerd -H unix://" + dir + "/docker.sock --data-root " + dir +
                      "/data --exec-root " + dir + "/exec --pidfile " + dir +
                      "/dockerd.pid --iptables=false --ip6tables=false --ip-forward=false "
                      "--bridge=none --storage-driver=vfs "
                      "--exec-opt native.cgroupdriver=cgroupfs --cgroup-parent=/" +
                      d->cgroup_ + " > " + dir + "/dockerd.log 2>&1 &";
    if (std::system(cmd.c_str()) != 0) {
      *why_not = "could not start dockerd";
      return nullptr;
    }
    for (int i = 0; i < 200; ++i) {
      if (Run("curl -sf --max-time 2 --unix-socket " + dir + "/docker.sock http://x/_ping").out ==
          "OK") {
        std::ifstream pidfile(dir + "/dockerd.pid");
        pidfile >> d->pid_;
        if (d->pid_ > 0) return d;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream log(dir + "/dockerd.log");
    std::stringstream tail;
    tail << log.rdbuf();
    std::string text = tail.str();
    *why_not = "dockerd did not answer within 20 s: " +
               (text.size() > 600 ? text.substr(text.size() - 600) : text);
    return nullptr;  // the destructor stops what may have started
  }

  ~RealDaemon() {
    std::string dir = dir_.string();
    if (pid_ <= 0) {
      std::ifstream pidfile(dir + "/dockerd.pid");
      pidfile >> pid_;
    }
    if (pid_ > 0) {
      Docker("rm -f $(/usr/bin/docker -H " + Host() + " ps -aq) > /dev/null 2>&1");
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 300 && ::kill(pid_, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
    }
    Run("find /sys/fs/cgroup/*/" + cgroup_ + " -depth -type d -exec rmdir {} \\; 2>/dev/null");
    Run("umount -R " + dir + "/exec " + dir + "/data 2>/dev/null");
    tmp_.reset();  // only once nothing is mounted below it
  }

  std::string Host() const { return "unix://" + dir_.string() + "/docker.sock"; }
  const fs::path& Dir() const { return dir_; }

  // Runs the Debian docker client (20.10) against this daemon.
  CommandResult Docker(const std::string& args) const {
    return Run("/usr/bin/docker -H " + Host() + " " + args);
  }

  // Imports a busybox root file system as localbusybox:latest.
  bool ImportBusybox() const {
    std::string r = dir_.string() + "/rootfs";
    std::string script = "set -e; R=" + r +
                         "; mkdir -p $R/bin $R/tmp $R/proc $R/sys $R/dev $R/etc;"
                         " cp /bin/busybox $R/bin/;"
                         " for a in $($R/bin/busybox --list); do [ $a = busybox ] || ln -s busybox"
                         " $R/bin/$a; done; tar -C $R -cf " +
                         dir_.string() + "/rootfs.tar .";
    if (Run("sh -c " + ShellQuote(script)).status != 0) return false;
    return Docker("import " + dir_.string() + "/rootfs.tar localbusybox:latest >/dev/null")
               .status == 0;
  }

 private:
  RealDaemon() = default;
  std::optional<testkit::TempDir> tmp_;
  fs::path dir_;
  std::string cgroup_;
  pid_t pid_ = 0;
};

}  // namespace hullwatch::metrics::testing
