/*
 * Starts a podman API service as root under a fresh /tmp folder with its own containers.conf,
 * storage root, run root and socket, and returns a handle whose destructor removes every
 * container, stops the service and deletes the folder. Start writes the config, launches the
 * service in the background, records its pid and polls /_ping. Podman and ImportBusybox run the
 * podman command line with the same environment and storage flags, so they see the same containers
 * as the service. Host gives the socket URL for the client under test.
 */
#pragma once
// A real podman API service of the test's own: its own temp folder for storage, run state and
// socket, stopped by its pid and cleaned up at the end.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/integration/metrics/real_daemon.h"

namespace hullwatch::metrics::testing {

class RealPodman {
 public:
  // Starts the service, or returns nullptr with the reason in `why_not`.
  static std::unique_ptr<RealPodman> Start(std::string* why_not) {
    *why_not = MissingTool({"/usr/bin/podman", "/bin/busybox", "/usr/bin/curl"});
    if (!why_not->empty()) return nullptr;
    if (::geteuid() != 0) {
      *why_not = "podman with cgroupfs needs root";
      return nullptr;
    }
    // Owned from here on, so each early return runs the destructor's cleanup on whatever was
    // started.
    std::unique_ptr<RealPodman> p(new RealPodman);
    char tmpl[] = "/tmp/hwpm-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      *why_not = "no temp folder";
      return nullptr;
    }
    p->dir_ = tmpl;
    const std::string dir = p->dir_.string();
    // The sandbox lacks CAP_SYS_RESOURCE, so limits must be given; no network, no journald.
    std::ofstream(dir + "/containers.conf")
        << "[containers]\ndefault_ulimits = [\"nofile=1024:1024\", \"nproc=4096:4096\"]\n"
           "netns = \"none\"\n[engine]\ncgroup_manager = \"cgroupfs\"\nevents_logger = \"file\"\n";
    // The shell backgrounds podman and writes $!, the background job's pid. A zero from system
    // only means the shell ran, not that the service is ready.
    const std::string cmd = p->Env() + " /usr/bin/podman " + p->Storage() +
                            " system service --time=0 unix://" + dir + "/podman.sock > " + dir +
                            "/podman.log 2>&1 & echo $! > " + dir + "/podman.pid";
    if (std::system(cmd.c_str()) != 0) {
      *why_not = "could not start podman system service";
      return nullptr;
    }
    // Read before polling, so even a start that times out can still be killed by the destructor.
    std::ifstream(dir + "/podman.pid") >> p->pid_;
    // Polled 200 times at 100 ms each, for 20 s in all.
    for (int i = 0; i < 200; ++i) {
      if (Run("curl -sf --max-time 2 --unix-socket " + dir + "/podman.sock http://x/_ping").out ==
          "OK") {
        return p;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    *why_not = "podman did not answer within 20 s";
    return nullptr;
  }

  ~RealPodman() {
    const std::string dir = dir_.string();
    // -t 0 stops containers with no grace period, before the service they belong to goes away.
    Podman("rm -f -a -t 0 > /dev/null 2>&1");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waits up to 10 s for SIGTERM to take effect, then forces the issue with SIGKILL.
      for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
    }
    // Unmounted first, so remove_all does not descend into storage that is still mounted.
    Run("umount -R " + dir + "/run " + dir + "/root 2>/dev/null");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Host() const { return "unix://" + dir_.string() + "/podman.sock"; }

  // Runs the podman command line on this service's storage.
  CommandResult Podman(const std::string& args) const {
    return Run(Env() + " /usr/bin/podman " + Storage() + " " + args);
  }

  // Imports a busybox root file system as localbusybox:latest.
  bool ImportBusybox() const {
    const std::string r = dir_.string() + "/rootfs";
    const std::string script = "set -e; R=" + r +
                               "; mkdir -p $R/bin $R/tmp $R/proc $R/sys $R/dev $R/etc;"
                               " cp /bin/busybox $R/bin/;"
                               " for a in $($R/bin/busybox --list); do [ $a = busybox ] ||"
                               " ln -s busybox $R/bin/$a; done; tar -C $R -cf " +
                               dir_.string() + "/rootfs.tar .";
    if (Run("sh -c " + ShellQuote(script)).status != 0) return false;
    return Podman("import " + dir_.string() + "/rootfs.tar localbusybox:latest >/dev/null 2>&1")
               .status == 0;
  }

 private:
  RealPodman() = default;
  // Both the service and each command-line call read the generated containers.conf through this
  // variable.
  std::string Env() const { return "CONTAINERS_CONF=" + dir_.string() + "/containers.conf"; }
  // The same flags for the service and the CLI; with different roots, the CLI would not see the
  // service's containers or images.
  std::string Storage() const {
    const std::string dir = dir_.string();
    return "--root " + dir + "/root --runroot " + dir + "/run --storage-driver vfs --tmpdir " +
           dir + "/tmp";
  }

  std::filesystem::path dir_;
  pid_t pid_ = 0;
};

}  // namespace hullwatch::metrics::testing
