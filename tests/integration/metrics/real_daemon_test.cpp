// The collectors against a real Docker daemon: running, paused, created, exited and busy
// containers, compared with what the daemon's own client reports.

#include "tests/integration/metrics/real_daemon.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>
#include <set>

#include "metrics/plain_log.h"
#include "tests/integration/metrics/chain.h"

namespace hullwatch::metrics {
namespace {

using testing::Chain;
using testing::RealDaemon;

// One sample: its labels by name, with escapes left as written, and its value.
struct Series {
  std::map<std::string, std::string> labels;
  double value;
};

// name -> series of a text exposition; HELP and TYPE lines are checked on the way.
std::map<std::string, std::vector<Series>> Parse(const std::string& text,
                                                 std::map<std::string, std::string>* types) {
  // Metric names are matched as lowercase letters and underscores only, so a name with a digit or
  // capital counts as an unexpected line.
  static const std::regex sample(R"(^([a-z_]+)(\{(.*)\})? (\S+)$)");
  // A label value may hold backslash escapes such as \" without ending early; the escapes are
  // kept, not undone.
  static const std::regex label(R"re(([a-z_]+)="((?:[^"\\]|\\.)*)")re");
  std::map<std::string, std::vector<Series>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // "# TYPE " is seven characters, so substr(7) leaves "name type".
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream t(line.substr(7));
      std::string name, type;
      t >> name >> type;
      (*types)[name] = type;
      continue;
    }
    // HELP and any other comment lines are skipped without a check.
    if (line.rfind("#", 0) == 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, sample)) {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    Series s;
    // Empty when the sample has no braces, so the label loop adds nothing.
    std::string labels = m[3];
    for (std::sregex_iterator it(labels.begin(), labels.end(), label), end; it != end; ++it) {
      s.labels[(*it)[1]] = (*it)[2];
    }
    s.value = std::stod(m[4]);
    out[m[1]].push_back(s);
  }
  return out;
}

// The suite shares one real daemon and one set of containers; each test gets a fresh Chain. A
// failed setup leaves ready_ false, and every test skips with why_not_.
class RealDaemonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held raw so it can live in a static; a failed Start leaves it null, and TearDownTestSuite
    // deletes it either way.
    daemon_ = RealDaemon::Start(&why_not_).release();
    if (daemon_ == nullptr) return;
    if (!daemon_->ImportBusybox()) {
      why_not_ = "could not import a busybox image";
      return;
    }
    // Five containers: web and burn running (burn spinning), idle only created, done exited, and
    // nap paused. That is why the tests expect five in total and two running.
    const char* setup[] = {
        "run -d --name web localbusybox sleep 1000",
        "run -d --name burn localbusybox sh -c 'while :; do :; done'",
        "create --name idle localbusybox sleep 1000",
        "run --name done localbusybox sh -c 'exit 3'",
        "run -d --name nap localbusybox sleep 1000",
        "pause nap",
    };
    for (const char* args : setup) {
      auto r = daemon_->Docker(std::string(args) + " > /dev/null 2>&1");
      // docker run returns the container's exit status, so this step's expected non-zero result is
      // not a failure.
      if (args == std::string("run --name done localbusybox sh -c 'exit 3'")) continue;  // 3
      if (r.status != 0) {
        why_not_ = std::string("docker ") + args + " failed";
        return;
      }
    }
    ready_ = true;
  }
  // Deleting the daemon runs its destructor, which removes the containers and stops dockerd;
  // deleting null is harmless.
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no real Docker daemon: " << why_not_;
    chain_ = std::make_unique<Chain>(daemon_->Host());
  }

  static inline RealDaemon* daemon_ = nullptr;
  static inline std::string why_not_;
  static inline bool ready_ = false;
  std::unique_ptr<Chain> chain_;
};

TEST_F(RealDaemonTest, FamiliesAndLabelsAgreeWithDockerPs) {
  std::vector<std::string> lines;
  // Captures the plain log while scraping and restores the previous writer; a healthy daemon
  // should produce no log line at all.
  auto previous = SetPlainLogWriter([&](std::string_view line) { lines.emplace_back(line); });
  std::string text = chain_->ScrapeText();
  SetPlainLogWriter(std::move(previous));
  EXPECT_EQ(lines, std::vector<std::string>{});

  std::map<std::string, std::string> types;
  auto families = Parse(text, &types);
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"docker_container_cpu_percent", "gauge"},
                                                       {"docker_container_memory_bytes", "gauge"},
                                                       {"docker_container_up", "gauge"},
                                                       {"docker_running_containers", "gauge"},
                                                       {"docker_total_count", "gauge"}}))
      << text;

  // What the daemon's own client says: short id -> name, state, image.
  auto ps = daemon_->Docker("ps -a --format '{{.ID}}|{{.Names}}|{{.State}}|{{.Image}}'");
  ASSERT_EQ(ps.status, 0);
  std::map<std::string, std::vector<std::string>> want;
  std::istringstream in(ps.out);
  std::string row;
  int running = 0;
  while (std::getline(in, row)) {
    std::vector<std::string> f;
    std::stringstream rs(row);
    for (std::string part; std::getline(rs, part, '|');) f.push_back(part);
    ASSERT_EQ(f.size(), 4u) << row;
    // docker ps prints names without the leading slash that the up family's name label carries, so
    // one is added to compare.
    want[f[0]] = {"/" + f[1], f[2], f[3]};
    running += f[2] == "running";
  }
  ASSERT_EQ(want.size(), 5u) << ps.out;
  EXPECT_EQ(running, 2);

  std::map<std::string, std::vector<std::string>> got;
  // Four labels (id, name, state, image); value 1 only for running, so the paused nap reads 0.
  // Keys matching docker ps's IDs means id is the short form.
  for (const Series& s : families["docker_container_up"]) {
    ASSERT_EQ(s.labels.size(), 4u);
    const std::string& state = s.labels.at("state");
    got[s.labels.at("id")] = {s.labels.at("name"), state, s.labels.at("image")};
    EXPECT_EQ(s.value, state == "running" ? 1 : 0) << s.labels.at("name");
  }
  EXPECT_EQ(got, want);

  // Every container, in every state, has its CPU and memory samples under the trimmed name.
  for (const char* family : {"docker_container_cpu_percent", "docker_container_memory_bytes"}) {
    SCOPED_TRACE(family);
    std::set<std::pair<std::string, std::string>> ids;
    for (const Series& s : families[family]) {
      ids.insert({s.labels.at("id"), "/" + s.labels.at("name")});
      // Only id and name, with the name lacking the slash, which is why it is added back before
      // comparing.
      EXPECT_EQ(s.labels.size(), 2u);
      EXPECT_GE(s.value, 0);
    }
    std::set<std::pair<std::string, std::string>> expected;
    for (const auto& [id, f] : want) expected.insert({id, f[0]});
    EXPECT_EQ(ids, expected);
  }
  // Each total is a single unlabelled sample, matching the counts from docker ps.
  ASSERT_EQ(families["docker_running_containers"].size(), 1u);
  EXPECT_EQ(families["docker_running_containers"][0].value, running);
  ASSERT_EQ(families["docker_total_count"].size(), 1u);
  EXPECT_EQ(families["docker_total_count"][0].value, 5);
}

TEST_F(RealDaemonTest, BusyContainerCpuNearDockerStats) {
  // Both sample the same second or two; the machine is shared, so allow a few tries.
  std::vector<std::string> tries;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Run concurrently so docker stats and the scrape measure overlapping intervals.
    auto theirs = std::async(std::launch::async, [&] {
      return daemon_->Docker("stats --no-stream --format '{{.CPUPerc}}' burn");
    });
    std::string text = chain_->ScrapeText();
    auto stats = theirs.get();
    ASSERT_EQ(stats.status, 0);
    std::map<std::string, std::string> types;
    auto families = Parse(text, &types);
    std::optional<double> ours;
    for (const Series& s : families["docker_container_cpu_percent"]) {
      // The cpu family's name label has no leading slash.
      if (s.labels.at("name") == "burn") ours = s.value;
    }
    ASSERT_TRUE(ours) << text;
    // "78.94%\n"
    if (testing::CpuNearReference(*ours, std::stod(stats.out), "docker stats", tries)) return;
  }
  // Reached only after three tries outside 15 points.
  testing::FailNeverNear(tries);
}

}  // namespace
}  // namespace hullwatch::metrics
