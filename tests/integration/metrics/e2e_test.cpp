// One scrape through the whole chain (metrics registry, collector registry, the five collectors,
// the native Docker client) against the fake daemon, diffed against golden expositions.
// HW_UPDATE_GOLDEN=1 rewrites the golden files (support/golden.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_daemon.h"
#include "metrics/plain_log.h"
#include "support/golden.h"
#include "tests/integration/metrics/chain.h"

namespace hullwatch::metrics {
namespace {

using test_support::FakeContainer;
using test_support::FakeDaemon;
using test_support::FakeDaemonOptions;
using test_support::FakeReply;
using test_support::FakeRequest;
using Lines = std::vector<std::string>;

// Turns off the daemon's built-in fixture containers, for tests that install their own generated
// list with SetContainers instead.
FakeDaemonOptions NoFixtures() {
  FakeDaemonOptions options;
  options.fixtures = false;
  return options;
}

// Golden files are resolved against the source tree rather than the build directory, so an update
// run rewrites the checked-in copies.
std::string GoldenPath(const std::string& name) {
  return std::string(HW_SOURCE_DIR) + "/tests/integration/metrics/golden/" + name;
}

void ExpectGolden(const std::string& name, const std::string& text) {
  testkit::ExpectGolden(GoldenPath(name), text);
}

// Collects the plain error log of one scrape, without time stamps.
class LogCapture {
 public:
  // Each captured line drops its first 20 characters and its final character; a 50-character line
  // keeps characters 20 through 48, 29 in all.
  LogCapture() {
    previous_ = SetPlainLogWriter(
        [this](std::string_view line) { lines_.emplace_back(line.substr(20, line.size() - 21)); });
  }
  // Restores the writer that was active before, so captures made in later tests start from the
  // same state.
  ~LogCapture() { SetPlainLogWriter(std::move(previous_)); }
  const Lines& lines() const { return lines_; }

 private:
  Lines lines_;
  PlainLogWriter previous_;
};

// On a miss this records a non-fatal failure and still returns the first container, so the arrange
// step has a target and the case runs on to report its other mismatches.
FakeContainer* Find(std::vector<FakeContainer>& all, const std::string& name) {
  for (auto& c : all) {
    if (c.name == name) return &c;
  }
  ADD_FAILURE() << "no fixture container " << name;
  return &all.front();
}

TEST(MetricsEndToEnd, RecordedDaemonExpositionMatchesGolden) {
  FakeDaemon daemon;
  testing::Chain chain(daemon.UnixHost());
  LogCapture log;
  // The log capture is installed after the chain is built, so only lines written during the scrape
  // itself are compared.
  ExpectGolden("recorded.txt", chain.ScrapeText());
  EXPECT_EQ(log.lines(), Lines{});

  // Five list calls with all=1, two non-streaming statistics requests per listed container.
  const auto containers = FakeDaemon::FixtureContainers();
  // Ping requests are skipped; every other request is either a list call or a statistics call
  // keyed by its path.
  int lists = 0;
  std::map<std::string, int> stats;
  for (const auto& r : daemon.Requests()) {
    if (r.path.ends_with("/_ping")) continue;
    if (r.path.ends_with("/containers/json")) {
      ++lists;
      EXPECT_EQ(r.query, "all=1");
    } else {
      EXPECT_EQ(r.query, "stream=0") << r.path;
      ++stats[r.path];
    }
  }
  EXPECT_EQ(lists, 5);
  // One distinct statistics path per fixture container, so no container was missed and none was
  // asked for under a second path.
  ASSERT_EQ(stats.size(), containers.size());
  for (const auto& c : containers) {
    auto it = std::find_if(stats.begin(), stats.end(),
                           [&](const auto& s) { return s.first.ends_with(c.id + "/stats"); });
    ASSERT_NE(it, stats.end()) << c.id;
    // Each container's path was hit exactly twice in the scrape.
    EXPECT_EQ(it->second, 2) << c.name;
  }
}

// Each case changes a copy of the fixture list (or the daemon itself), then checks both the golden
// exposition and the exact log lines produced by one scrape.
TEST(MetricsEndToEnd, FailuresShowAsPlainLinesAndMissingSamples) {
  struct Case {
    const char* name;
    std::function<void(FakeDaemon&, std::vector<FakeContainer>&)> arrange;
    std::function<Lines(const FakeDaemon&)> lines;
  };
  const Case cases[] = {
      {"no_containers", [](FakeDaemon&, std::vector<FakeContainer>& all) { all.clear(); },
       [](const FakeDaemon&) { return Lines{}; }},
      {"daemon_down", [](FakeDaemon& d, std::vector<FakeContainer>&) { d.Down(); },
       [](const FakeDaemon& d) {
         // The expected line embeds the daemon's own socket address, which differs from run to
         // run.
         return Lines{"Failed to list containers: Cannot connect to the Docker daemon at " +
                      d.UnixHost() + ". Is the docker daemon running?"};
       }},
      {"removed_before_stats",
       [](FakeDaemon&, std::vector<FakeContainer>& all) {
         FakeContainer* c = Find(all, "/burn1");
         c->stats_status = 404;
         c->stats_body = R"({"message":"No such container: )" + c->id + "\"}";
       },
       [](const FakeDaemon&) {
         // The lines callback gets no access to the arranged copy, so it looks the id up again in
         // a fresh fixture list; the ids are the same.
         auto all = FakeDaemon::FixtureContainers();
         const std::string full = Find(all, "/burn1")->id;
         // Log lines name containers by the first 12 characters of the id, while the daemon's
         // message carries the full id.
         const std::string id = full.substr(0, 12);
         const std::string err = "Error response from daemon: No such container: " + full;
         return Lines{"获取容器 " + id + " 统计信息失败: " + err,
                      "获取容器 " + id + " 内存统计失败: " + err};
       }},
      {"removed_during_stats",
       [](FakeDaemon&, std::vector<FakeContainer>& all) { Find(all, "/run1")->stats_body = ""; },
       [](const FakeDaemon&) {
         return Lines{"解析容器 7e80256cefad 统计信息失败: empty body",
                      "解析容器 7e80256cefad 内存数据失败: empty body"};
       }},
  };
  // Every case gets a fresh daemon and a fresh chain, so one case's failures cannot carry counters
  // or state into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon;
    auto all = FakeDaemon::FixtureContainers();
    // The arrangement is applied to the list before SetContainers, so the daemon serves the
    // changed containers from its first request.
    c.arrange(daemon, all);
    daemon.SetContainers(all);
    testing::Chain chain(daemon.UnixHost());
    LogCapture log;
    ExpectGolden(std::string(c.name) + ".txt", chain.ScrapeText());
    EXPECT_EQ(log.lines(), c.lines(daemon));
  }
}

TEST(MetricsEndToEnd, ProtobufAndCompressedAnswersCarryTheSameScrape) {
  FakeDaemon daemon;
  testing::Chain chain(daemon.UnixHost());
  auto text = chain.Serve("text/plain", "");
  // Protobuf is weighted 0.7 against 0.3 for text, so the negotiation must choose the delimited
  // protobuf form, and it is asked to gzip it.
  auto proto = chain.Serve(
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
      "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3",
      "gzip");
  ASSERT_EQ(text.status, 200);
  ASSERT_EQ(proto.status, 200);
  // Returns the first header with an exactly matching name, or an empty string when there is none.
  auto header = [](const platform::prom::Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return std::string();
  };
  EXPECT_EQ(header(proto, "Content-Encoding"), "gzip");
  EXPECT_NE(header(proto, "Content-Type").find("encoding=delimited"), std::string::npos);
  // The text answer must still carry the fixture total, showing both answers came from real
  // scrapes.
  EXPECT_NE(text.body.find("docker_total_count 9\n"), std::string::npos) << text.body;
}

// Hundreds of statistics requests in flight at once, some failing in each way: every routine
// still reports in list order, and each routine's requests were all in flight together.
TEST(MetricsEndToEnd, HundredsInFlightKeepListOrderAndFailures) {
  // With 300 containers, 43 have i % 7 == 3 and 27 have i % 11 == 5, with 4 in both (38, 115, 192,
  // 269); the 404 branch wins those, so 66 fail and ok ends at 234.
  constexpr int kContainers = 300;
  FakeDaemon daemon(NoFixtures());
  auto all = FakeDaemon::MakeContainers(kContainers);
  Lines cpu_lines, memory_lines;
  int ok = 0;
  for (int i = 0; i < kContainers; ++i) {
    FakeContainer& c = all[static_cast<std::size_t>(i)];
    const std::string id = c.id.substr(0, 12);
    // The first matching branch decides the failure kind: i = 38 satisfies both conditions but
    // gets the 404, while i = 5 gets the bad body.
    if (i % 7 == 3) {  // vanished after the list
      c.stats_status = 404;
      c.stats_body = R"({"message":"No such container: )" + c.id + "\"}";
      const std::string err = "Error response from daemon: No such container: " + c.id;
      cpu_lines.push_back("获取容器 " + id + " 统计信息失败: " + err);
      memory_lines.push_back("获取容器 " + id + " 内存统计失败: " + err);
    } else if (i % 11 == 5) {  // not JSON
      c.stats_body = "<html>";
      cpu_lines.push_back("PARSE " + id);
      memory_lines.push_back("PARSE " + id);
    } else {
      ++ok;
    }
  }
  daemon.SetContainers(all);
  // Each statistics answer waits until its routine's every request has arrived (or 30 s passed,
  // when they came one after another), so the log shows the overlap however slow the machine.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  daemon.SetHook([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (!r.path.ends_with("/stats")) return std::nullopt;
    std::unique_lock lock(mu);
    // The round a request belongs to is fixed by the arrivals before it: arrivals 0 to 299 wait
    // for 300, and arrivals 300 to 599 wait for 600.
    const int round_end = (arrived / kContainers + 1) * kContainers;
    ++arrived;
    // Every arrival wakes all waiters, and each rechecks whether its own round is complete.
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= round_end; });
    // Returning no reply lets the daemon answer normally; the hook only delays the answer.
    return std::nullopt;
  });
  testing::Chain chain(daemon.UnixHost());
  LogCapture log;
  const std::string text = chain.ScrapeText();

  // Decode errors keep their own wording; only their place and container matter here.
  Lines got = log.lines();
  // Decode failures are reduced to "PARSE " plus the 12-character id, matching the placeholders
  // built for the bad-body containers above.
  const std::string parse_failed = "解析容器 ";
  for (std::string& line : got) {
    if (line.starts_with(parse_failed)) line = "PARSE " + line.substr(parse_failed.size(), 12);
  }
  // All CPU lines in list order come first, followed by all memory lines, so the CPU routine's
  // reports must finish before the memory routine's.
  Lines want = cpu_lines;
  want.insert(want.end(), memory_lines.begin(), memory_lines.end());
  EXPECT_EQ(got, want);
  auto count = [&](const std::string& family) {
    std::size_t n = 0;
    // A match must start a line and end at the label brace, so another family whose name merely
    // begins with this one is not counted, and neither is the text's very first line.
    for (std::size_t at = text.find("\n" + family + "{"); at != std::string::npos;
         at = text.find("\n" + family + "{", at + 1)) {
      ++n;
    }
    return n;
  };
  // Every container gets an up sample, while the CPU and memory families only have samples for the
  // 234 containers whose statistics decoded.
  EXPECT_EQ(count("docker_container_up"), static_cast<std::size_t>(kContainers));
  EXPECT_EQ(count("docker_container_cpu_percent"), static_cast<std::size_t>(ok));
  EXPECT_EQ(count("docker_container_memory_bytes"), static_cast<std::size_t>(ok));

  // Each routine's statistics requests reached the daemon before any of them was answered.
  std::vector<FakeRequest> stats;
  for (const auto& r : daemon.Requests()) {
    if (r.path.ends_with("/stats")) stats.push_back(r);
  }
  // Two rounds of 300 statistics requests, one per routine.
  ASSERT_EQ(stats.size(), 2u * kContainers);
  std::sort(stats.begin(), stats.end(),
            [](const FakeRequest& a, const FakeRequest& b) { return a.received < b.received; });
  for (int round = 0; round < 2; ++round) {
    // After sorting by arrival, the first 300 requests are taken as the first round and the next
    // 300 as the second.
    const auto first = stats.begin() + round * kContainers;
    auto first_answer = std::min_element(first, first + kContainers, [](const auto& a,
                                                                         const auto& b) {
                          return a.answered < b.answered;
                        })->answered;
    // The last request of a round arrived before the earliest answer in that round, so all 300
    // were in flight at once.
    EXPECT_LT((first + kContainers - 1)->received, first_answer) << "round " << round;
  }
}

// A daemon that takes statistics requests and never answers: the scraper leaves, every request
// in flight is abandoned, and the scrape ends.
TEST(MetricsEndToEnd, AbandonedScrapeOfAHungDaemonEnds) {
  constexpr int kContainers = 200;
  FakeDaemon daemon(NoFixtures());
  daemon.SetContainers(FakeDaemon::MakeContainers(kContainers));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Every statistics request blocks until release is set, so none is ever answered while the
  // scrape runs.
  daemon.SetHook([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (!r.path.ends_with("/stats")) return std::nullopt;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return std::nullopt;
  });
  testing::Chain chain(daemon.UnixHost());
  LogCapture log;
  std::stop_source scraper;
  std::thread leave([&] {
    auto stats_seen = [&] {
      auto all = daemon.Requests();
      return std::count_if(all.begin(), all.end(),
                           [](const FakeRequest& r) { return r.path.ends_with("/stats"); });
    };
    // The watcher polls every 10 ms until all 200 statistics requests of the first routine have
    // reached the daemon, then stops the scrape.
    while (stats_seen() < kContainers) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    scraper.request_stop();
  });
  // Serve must return once the token is stopped, even with every request still unanswered.
  chain.Serve("", "", scraper.get_token());
  leave.join();
  {
    // Release is set only after the scrape has returned, letting the blocked handlers finish so
    // the daemon can shut down.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The CPU routine's requests end as abandoned, in list order; nothing new started after.
  ASSERT_EQ(log.lines().size(), static_cast<std::size_t>(kContainers));
  const auto all = FakeDaemon::MakeContainers(kContainers);
  for (int i = 0; i < kContainers; ++i) {
    const std::string& line = log.lines()[static_cast<std::size_t>(i)];
    EXPECT_TRUE(line.starts_with("获取容器 " + all[static_cast<std::size_t>(i)].id.substr(0, 12)))
        << line;
    EXPECT_NE(line.find("context canceled"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace hullwatch::metrics

namespace hullwatch::metrics {
namespace {

// The lines of the exposition that start with `prefix`.
Lines Grep(const std::string& text, const std::string& prefix) {
  Lines out;
  std::istringstream in(text);
  // Splits on newlines; an empty prefix keeps every line.
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

TEST(MetricsEndToEnd, DaemonDownThenUpShowsInTheExportersOwnMetrics) {
  FakeDaemon daemon;
  // The exporter's own metrics are registered too, so its failure counters and build information
  // appear in each scrape.
  testing::Chain chain(daemon.UnixHost(), kMaxStatsInFlight, /*with_self=*/true);
  LogCapture log;
  struct Step {
    const char* what;
    bool up;
    Lines want;
  };
  const Step steps[] = {
      {"down: five failed lists, the counts at 0 as before",
       false,
       {"docker_running_containers 0", "docker_total_count 0", "hullwatch_docker_up 0",
        R"(hullwatch_docker_requests_failed_total{request="list"} 5)",
        R"(hullwatch_docker_requests_failed_total{request="stats"} 0)"}},
      {"down again: the counter grows by the failed lists",
       false,
       {"docker_running_containers 0", "docker_total_count 0", "hullwatch_docker_up 0",
        R"(hullwatch_docker_requests_failed_total{request="list"} 10)",
        R"(hullwatch_docker_requests_failed_total{request="stats"} 0)"}},
      {"up: the daemon answers, the counter keeps its count",
       true,
       {"docker_running_containers 4", "docker_total_count 9", "hullwatch_docker_up 1",
        R"(hullwatch_docker_requests_failed_total{request="list"} 10)",
        R"(hullwatch_docker_requests_failed_total{request="stats"} 0)"}},
  };
  // The counter is never reset between steps: it grows by 5 per scrape with the daemon down and
  // keeps 10 once the daemon is back up.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The daemon's state is toggled only when it differs from the step's, so the two down steps
    // leave it down.
    if (s.up && !daemon.IsUp()) daemon.Up();
    if (!s.up && daemon.IsUp()) daemon.Down();
    const std::string text = chain.ScrapeText();
    Lines got;
    for (const char* prefix : {"docker_running_containers ", "docker_total_count ",
                               "hullwatch_docker_up ", "hullwatch_docker_requests_failed_total{"}) {
      for (auto& l : Grep(text, prefix)) got.push_back(l);
    }
    EXPECT_EQ(got, s.want) << text;
    // Both of these families must appear exactly once in every scrape, whether or not the daemon
    // is up.
    EXPECT_EQ(Grep(text, "hullwatch_scrape_duration_seconds ").size(), 1u);
    EXPECT_EQ(Grep(text, "hullwatch_build_info{").size(), 1u);
  }
  // The new families write no log line of their own.
  EXPECT_EQ(log.lines().size(), 2u);
}

// promtool, when installed, finds nothing new to warn about in the whole exposition.
TEST(MetricsEndToEnd, PromtoolHasNoNewWarningForTheWholeExposition) {
  // The test is skipped rather than failed where promtool is not on the path.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no promtool";
  FakeDaemon daemon;
  testing::Chain chain(daemon.UnixHost(), kMaxStatsInFlight, /*with_self=*/true);
  const std::string dir = ::testing::TempDir();
  // The process id in the file name keeps parallel test processes from sharing a temporary file.
  const std::string in = dir + "/exposition-" + std::to_string(::getpid()) + ".txt";
  const std::string out = in + ".out";
  std::ofstream(in, std::ios::binary) << chain.ScrapeText();
  // The shell sends both promtool's output and its errors to the same file, so every warning ends
  // up in the text read below.
  const int status = std::system(("promtool check metrics < " + in + " > " + out + " 2>&1").c_str());
  std::ifstream result(out);
  std::stringstream said;
  said << result.rdbuf();
  // docker_total_count's fixed name always earns one warning, and that one alone is allowed.
  Lines warnings = Grep(said.str(), "");
  // Only lines starting with that family's name are dropped; any other line counts as a new
  // warning.
  std::erase_if(warnings, [](const std::string& l) { return l.starts_with("docker_total_count"); });
  EXPECT_EQ(warnings, Lines{}) << said.str();
  // The exit status is only required to be 0 or 3; the warnings themselves are judged by the line
  // check above.
  EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) << said.str();
  // The temporary files are removed whatever the result, since EXPECT failures do not leave the
  // test early.
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
}  // namespace hullwatch::metrics
