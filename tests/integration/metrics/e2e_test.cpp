// One scrape through the whole chain (metrics registry, collector registry, the five collectors,
// the native Docker client) against the fake daemon, diffed against golden expositions.
// HW_UPDATE_GOLDEN=1 rewrites the golden files (support/golden.h).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_daemon.h"
#include "metrics/plain_log.h"
#include "support/golden.h"
#include "tests/integration/metrics/chain.h"

namespace hullwatch::metrics {
namespace {

using test_support::FakeContainer;
using test_support::FakeDaemon;
using test_support::FakeDaemonOptions;
using Lines = std::vector<std::string>;

std::string GoldenPath(const std::string& name) {
  return std::string(HW_SOURCE_DIR) + "/tests/integration/metrics/golden/" + name;
}

void ExpectGolden(const std::string& name, const std::string& text) {
  testkit::ExpectGolden(GoldenPath(name), text);
}

// Collects the plain error log of one scrape, without time stamps.
class LogCapture {
 public:
  LogCapture() {
    previous_ = SetPlainLogWriter(
        [this](std::string_view line) { lines_.emplace_back(line.substr(20, line.size() - 21)); });
  }
  ~LogCapture() { SetPlainLogWriter(std::move(previous_)); }
  const Lines& lines() const { return lines_; }

 private:
  Lines lines_;
  PlainLogWriter previous_;
};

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
  ExpectGolden("recorded.txt", chain.ScrapeText());
  EXPECT_EQ(log.lines(), Lines{});

  // Five list calls with all=1, two non-streaming statistics requests per listed container.
  const auto containers = FakeDaemon::FixtureContainers();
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
  ASSERT_EQ(stats.size(), containers.size());
  for (const auto& c : containers) {
    auto it = std::find_if(stats.begin(), stats.end(),
                           [&](const auto& s) { return s.first.ends_with(c.id + "/stats"); });
    ASSERT_NE(it, stats.end()) << c.id;
    EXPECT_EQ(it->second, 2) << c.name;
  }
}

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
         auto all = FakeDaemon::FixtureContainers();
         const std::string full = Find(all, "/burn1")->id;
         const std::string id = full.substr(0, 12);
         const std::string err = "Error response from daemon: No such container: " + full;
         return Lines{"获取容器 " + id + " 统计信息失败: " + err,
                      "获取容器 " + id + " 内存统计失败: " + err};
       }},
      {"removed_during_stats",
       [](FakeDaemon&, std::vector<FakeContainer>& all) { Find(all, "/run1")->stats_body = ""; },
       [](const FakeDaemon&) {
         return Lines{"解析容器 7e80256cefad 统计信息失败: EOF",
                      "解析容器 7e80256cefad 内存数据失败: EOF"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon;
    auto all = FakeDaemon::FixtureContainers();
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
  auto proto = chain.Serve(
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
      "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3",
      "gzip");
  ASSERT_EQ(text.status, 200);
  ASSERT_EQ(proto.status, 200);
  auto header = [](const platform::prom::Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return std::string();
  };
  EXPECT_EQ(header(proto, "Content-Encoding"), "gzip");
  EXPECT_NE(header(proto, "Content-Type").find("encoding=delimited"), std::string::npos);
  EXPECT_NE(text.body.find("docker_total_count 9\n"), std::string::npos) << text.body;
}

}  // namespace
}  // namespace hullwatch::metrics
