// The client against real daemons started by the test in a temp folder: Docker Engine, then
// podman's compatible service. Skipped, with the reason, where the machine cannot start them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "metrics/docker_client.h"
#include "platform/docker/client.h"
#include "support/temp_dir.h"

namespace hullwatch::metrics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Result of Sh: the shell's exit status and its combined stdout and stderr, with code left at -1
// when popen fails or the shell did not exit normally.
struct Out {
  int code;
  std::string text;
};

// The command runs in a subshell so that the 2>&1 covers every part of a pipeline or && chain.
// Trailing newlines are stripped, so an output of "12345\n" comes back as "12345", which Start
// parses as a pid.
Out Sh(const std::string& command) {
  Out out{-1, ""};
  FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf;
  while (std::fgets(buf.data(), buf.size(), p) != nullptr) out.text += buf.data();
  const int status = ::pclose(p);
  // A shell killed by a signal yields -1, so callers that test code == 0 treat it as a failure.
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!out.text.empty() && out.text.back() == '\n') out.text.pop_back();
  return out;
}

// Signal 0 only probes whether the process exists. The pid > 0 guard matters because -1 (never
// started) or 0 (from a failed atol) would otherwise address a process group, or every process,
// instead of one daemon.
bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Last 15 lines of a log file, used only to explain why a test was skipped.
std::string Tail(const std::string& file) { return Sh("tail -n 15 " + file).text; }

// One random_device draw printed as 8 hex digits. It makes each Daemon's cgroup parent name
// unique, so the cgroup removal in Stop matches only this daemon's directories.
std::string RandomSuffix() {
  std::random_device rd;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", rd());
  return buf;
}

// A busybox root filesystem as an image tarball.
bool MakeRootfs(const std::string& dir) {
  // Builds a directory skeleton, copies busybox and links every applet it lists except itself, so
  // sleep and sh resolve inside containers. The tar is made with -C and ".", so the archive's root
  // is the filesystem root, as import expects. Any failed step in the && chain makes this return
  // false.
  const std::string r = dir + "/rootfs";
  return Sh("mkdir -p " + r + "/bin " + r + "/tmp " + r + "/proc " + r + "/sys " + r + "/dev " + r +
            "/etc && cp /bin/busybox " + r + "/bin/ && for a in $(" + r +
            "/bin/busybox --list); do [ $a = busybox ] || ln -sf busybox " + r +
            "/bin/$a; done && tar -C " + r + " -cf " + dir + "/rootfs.tar .")
             .code == 0;
}

// Sets DOCKER_HOST for NewNativeDockerClient while in scope.
class HostVariable {
 public:
  // Clearing the API version and certificate path keeps values left in the caller's environment
  // from changing how the client connects. The final argument 1 overwrites any DOCKER_HOST already
  // set.
  explicit HostVariable(const std::string& host) {
    ::unsetenv("DOCKER_API_VERSION");
    ::unsetenv("DOCKER_CERT_PATH");
    ::setenv("DOCKER_HOST", host.c_str(), 1);
  }
  // The variable is removed, not restored to what it was before.
  ~HostVariable() { ::unsetenv("DOCKER_HOST"); }
};

// A daemon process of the test's own, stopped by its pid, with its cgroups and folder removed.
class Daemon {
 public:
  // tmp_ is declared before dir_, so it exists when dir_ copies its path. It is held in an
  // optional so that Stop can delete the folder at a chosen point.
  Daemon() : tmp_(std::in_place, "hw-real"), dir_(tmp_->path().string()) {
    cgroup_parent_ = "hw-test-" + RandomSuffix();
  }
  // Stop returns at once once dir_ is empty, so a test that already stopped the daemon is not
  // cleaned up twice.
  ~Daemon() { Stop(); }

  const std::string& dir() const { return dir_; }
  const std::string& cgroup_parent() const { return cgroup_parent_; }
  std::string socket() const { return dir_ + "/daemon.sock"; }
  std::string host() const { return "unix://" + socket(); }

  // Starts `command` (its output to daemon.log) and waits for the socket to answer a ping.
  bool Start(const std::string& command, std::string* why) {
    // `& echo $!` prints the pid of the background job. Redirecting the daemon's own output to
    // daemon.log lets the pipe reach end of file, so Sh returns while the daemon keeps running.
    const Out started = Sh(command + " > " + dir_ + "/daemon.log 2>&1 & echo $!");
    // Text that is not a number parses as 0, which Alive rejects, so the loop below stops at once.
    pid_ = static_cast<pid_t>(std::atol(started.text.c_str()));
    // At most 200 polls 100 ms apart (about 20 s plus curl time). The loop gives up early as soon
    // as the process has died.
    for (int i = 0; i < 200; ++i) {
      if (!Alive(pid_)) break;
      // With --unix-socket, curl connects over the socket and "x" only fills the Host header. -f
      // turns an HTTP error status into a failing exit code.
      if (Sh("curl -sf --max-time 2 --unix-socket " + socket() + " http://x/_ping").code == 0) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    *why = "the daemon did not come up: " + Tail(dir_ + "/daemon.log");
    return false;
  }

  // Shell command run by Stop while the daemon is still alive, before it is signalled.
  void set_cleanup(std::string command) { cleanup_ = std::move(command); }

  // Order matters: containers are removed through the live daemon, then it gets SIGTERM, then up
  // to 300 × 100 ms = 30 s of waiting, then SIGKILL. Its cgroups and mounts go next, and only then
  // the folder.
  void Stop() {
    if (dir_.empty()) return;
    if (Alive(pid_) && !cleanup_.empty()) Sh("timeout 60 sh -c '" + cleanup_ + "'");
    if (Alive(pid_)) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 300 && Alive(pid_); ++i) std::this_thread::sleep_for(100ms);
      if (Alive(pid_)) ::kill(pid_, SIGKILL);
    }
    // Only our own cgroup parent, never another daemon's.
    Sh("for c in /sys/fs/cgroup/*/" + cgroup_parent_ +
       "; do [ -d \"$c\" ] && find \"$c\" -depth -type d -exec rmdir {} \\; ; done; true");
    // The leading space matches the mount-point field of /proc/mounts. sort -r puts nested paths
    // before their parents, and umount -l detaches mounts that are still busy.
    Sh("grep -o ' " + dir_ + "[^ ]*' /proc/mounts | sort -r | xargs -r -n1 umount -l; true");
    tmp_.reset();  // only once nothing is mounted below it
    // An empty dir_ marks the daemon as stopped for later Stop calls.
    dir_.clear();
  }

 private:
  std::optional<testkit::TempDir> tmp_;
  std::string dir_;
  std::string cgroup_parent_;
  std::string cleanup_;
  // -1 until Start has run; Alive treats it as not running.
  pid_t pid_ = -1;
};

// One row per container: the name is given without the leading slash the daemon adds, and state is
// the string the list reports.
struct Expected {
  const char* name;
  const char* state;
  bool has_cpu;      // running or paused: the statistics show CPU time
  bool empty_stats;  // the daemon answers 200 with an empty body
};

// What the collectors do: list everything, then statistics for each container, all in flight.
void CheckThroughTheAdapter(const std::string& host, const std::vector<Expected>& expected,
                            const std::string& version, bool has_precpu) {
  // Kept for the whole function, so that FromEnv at the end reads the same DOCKER_HOST.
  HostVariable env(host);
  auto created = NewNativeDockerClient();
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  DockerClient& client = **created;

  // All = true also lists created and exited containers. The exact size check means no other
  // containers may exist on this daemon.
  const ContainerListResult list = client.ContainerList(Context{}, {.All = true});
  ASSERT_FALSE(list.Err.has_value()) << list.Err->Text();
  ASSERT_EQ(list.Containers.size(), expected.size());
  std::map<std::string, Container> by_name;
  for (const Container& c : list.Containers) {
    ASSERT_FALSE(c.Names.empty());
    // 64 is the length of a full hex ID, so the list must not hold shortened IDs.
    EXPECT_EQ(c.ID.size(), 64u);
    // Keyed by the first name, which the daemon reports with a leading "/", hence the "/" + name
    // lookups below.
    by_name[c.Names[0]] = c;
  }

  // Futures are pushed in the order of `expected`, so calls[i] belongs to expected[i].
  std::vector<std::future<tl::expected<StatsReader, Error>>> calls;
  for (const Expected& e : expected) {
    const Container& c = by_name["/" + std::string(e.name)];
    // std::launch::async gives each call its own thread, so all statistics requests are in flight
    // together. These futures wait in their destructors and are declared after `created`, so an
    // ASSERT that returns early still waits for each call before the client is destroyed.
    calls.push_back(std::async(
        std::launch::async, [&client, id = c.ID] { return client.ContainerStats({}, id, false); }));
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    const Container& c = by_name["/" + std::string(e.name)];
    EXPECT_EQ(c.State, e.state);
    // A substring test rather than equality, so any prefix or tag the daemon adds to the image
    // name still passes.
    EXPECT_NE(c.Image.find("localbusybox"), std::string::npos) << c.Image;
    auto reader = calls[i].get();
    ASSERT_TRUE(reader.has_value()) << reader.error().Text();
    EXPECT_EQ(reader->OSType, "linux");
    auto stats = DecodeStats(reader->Body);
    // The reader is closed right after decoding, before any assertion below can return.
    reader->Close();
    if (e.empty_stats) {
      ASSERT_FALSE(stats.has_value());
      EXPECT_EQ(stats.error().Text(), "empty body");
      continue;
    }
    ASSERT_TRUE(stats.has_value()) << stats.error().Text();
    if (e.has_cpu) {
      EXPECT_GT(stats->CPUStats.CPUUsage.TotalUsage, 0u);
      EXPECT_FALSE(stats->CPUStats.CPUUsage.PercpuUsage.empty());  // cgroup v1 host
      EXPECT_GT(stats->CPUStats.SystemUsage, 0u);
      EXPECT_GT(stats->MemoryStats.Usage, 0u);
      if (has_precpu) {
        EXPECT_GT(stats->PreCPUStats.SystemUsage, 0u);
      }
    } else {
      EXPECT_EQ(stats->CPUStats.CPUUsage.TotalUsage, 0u);
      EXPECT_EQ(stats->MemoryStats.Usage, 0u);
    }
  }

  // An unknown container must come back as an error whose text begins with the daemon-error
  // prefix; rfind(..., 0) == 0 is a prefix test.
  auto missing = client.ContainerStats({}, "nosuchcontainer", false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text().rfind("Error response from daemon: ", 0), 0u)
      << missing.error().Text();

  // The version the client settled on.
  auto raw = platform::docker::Client::FromEnv();
  ASSERT_TRUE(raw.has_value());
  // A request is made before Version is read. The expected value is the one each test passes in.
  ASSERT_TRUE((*raw)->Get("/containers/json", {}, {}).has_value());
  EXPECT_EQ((*raw)->Version({}), version);
}

// The daemon runs with iptables, forwarding and the bridge off, vfs storage and the cgroupfs
// driver, under its own cgroup parent, so it leaves the host's networking alone and Stop can find
// its cgroups.
TEST(RealDaemon, DockerEngine) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting dockerd needs root";
  if (!fs::exists("/usr/sbin/dockerd") || !fs::exists("/usr/bin/docker") ||
      !fs::exists("/bin/busybox")) {
    GTEST_SKIP() << "dockerd, docker or busybox is not installed (scripts/install-deps.sh)";
  }
  Daemon d;
  ASSERT_FALSE(d.dir().empty());
  // Every CLI call goes to the test's own socket and is cut off after 120 s.
  const std::string docker = "DOCKER_HOST=" + d.host() + " timeout 120 /usr/bin/docker";
  std::string why;
  if (!d.Start("/usr/sbin/dockerd -H " + d.host() + " --data-root " + d.dir() + "/data" +
                   " --exec-root " + d.dir() + "/exec --pidfile " + d.dir() + "/dockerd.pid" +
                   " --iptables=false --ip6tables=false --ip-forward=false --bridge=none" +
                   " --storage-driver=vfs --exec-opt native.cgroupdriver=cgroupfs" +
                   " --cgroup-parent=/" + d.cgroup_parent(),
               &why)) {
    // A daemon that cannot start here makes the test skip, not fail.
    GTEST_SKIP() << why;
  }
  // Set only after Start succeeded. The $( ) is expanded by the sh -c that Stop runs.
  d.set_cleanup(docker + " rm -f $(" + docker + " ps -aq)");
  ASSERT_TRUE(MakeRootfs(d.dir()));
  // One step per container state: running, created, exited with code 3 (`|| true` because run
  // returns the container's exit code), and running then paused.
  for (const std::string& step : std::vector<std::string>{
           " import " + d.dir() + "/rootfs.tar localbusybox:latest",
           " run -d --name run1 localbusybox sleep 1000",
           " create --name created1 localbusybox sleep 1000",
           " run --name exited3 localbusybox sh -c 'exit 3' || true",
           " run -d --name paused1 localbusybox sleep 1000", " pause paused1"}) {
    const Out out = Sh(docker + step);
    // GTEST_SKIP returns from the test, so later steps do not run.
    if (out.code != 0) GTEST_SKIP() << "cannot make containers here: " << step << ": " << out.text;
  }
  // Docker answers statistics for all four containers, including the ones that are not running.
  CheckThroughTheAdapter(d.host(),
                         {{"run1", "running", true, false},
                          {"paused1", "paused", true, false},
                          {"created1", "created", false, false},
                          {"exited3", "exited", false, false}},
                         "1.41", /*has_precpu=*/true);
}

TEST(RealDaemon, Podman) {
  if (::geteuid() != 0) GTEST_SKIP() << "this set-up of podman needs root";
  if (!fs::exists("/usr/bin/podman") || !fs::exists("/bin/busybox")) {
    GTEST_SKIP() << "podman or busybox is not installed (scripts/install-deps.sh)";
  }
  Daemon d;
  ASSERT_FALSE(d.dir().empty());
  // The file sets no network namespace, the cgroupfs manager, file-based events and fixed ulimits
  // for every podman command that names it.
  std::ofstream(d.dir() + "/containers.conf")
      << "[containers]\ndefault_ulimits = [\"nofile=1024:1024\", \"nproc=4096:4096\"]\n"
         "netns = \"none\"\n[engine]\ncgroup_manager = \"cgroupfs\"\nevents_logger = \"file\"\n";
  // Every podman call uses storage, run and temp roots inside the test folder, so it does not use
  // the machine's default podman state.
  const std::string podman = "CONTAINERS_CONF=" + d.dir() + "/containers.conf timeout 120 podman" +
                             " --root " + d.dir() + "/root --runroot " + d.dir() + "/run" +
                             " --storage-driver vfs --tmpdir " + d.dir() + "/tmp";
  std::string why;
  // --time=0 keeps the service from exiting when idle.
  if (!d.Start(podman + " system service --time=0 " + d.host(), &why)) GTEST_SKIP() << why;
  d.set_cleanup(podman + " rm -f -a");
  ASSERT_TRUE(MakeRootfs(d.dir()));
  // Podman gets the cgroup parent per container, while dockerd takes it once as a daemon flag.
  const std::string run = " --cgroup-parent=/" + d.cgroup_parent() + " ";
  for (const std::string& step : std::vector<std::string>{
           " import " + d.dir() + "/rootfs.tar localbusybox",
           " run -d --name prun" + run + "localbusybox sleep 1000",
           " create --name pcreated" + run + "localbusybox sleep 1000",
           " run --name pexited3" + run + "localbusybox sh -c 'exit 3' || true",
           " run -d --name ppaused" + run + "localbusybox sleep 1000", " pause ppaused"}) {
    const Out out = Sh(podman + step);
    if (out.code != 0) GTEST_SKIP() << "cannot make containers here: " << step << ": " << out.text;
  }
  // Podman answers an empty body for the created and exited containers and fills no previous CPU
  // sample.
  CheckThroughTheAdapter(d.host(),
                         {{"prun", "running", true, false},
                          {"ppaused", "paused", true, false},
                          {"pcreated", "created", false, true},
                          {"pexited3", "exited", false, true}},
                         "1.41", /*has_precpu=*/false);
}

}  // namespace
}  // namespace hullwatch::metrics
