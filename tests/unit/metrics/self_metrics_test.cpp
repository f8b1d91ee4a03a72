// The exporter's own metrics: per-scrape record through the collector registry, counters since
// start, build facts, and their independence between concurrent scrapes.

#include "metrics/self_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "exporter/registry.h"
#include "tests/unit/metrics/fake_client.h"
#include "platform/text/url.h"

namespace hullwatch::metrics {
namespace {

using testing::FakeClient;
using testing::MemorySink;
using Lines = std::vector<std::string>;
namespace prom = platform::prom;

// Reports scripted list and statistics outcomes, like a container collector would.
class Reporter final : public exporter::Metric {
 public:
  std::function<void(prom::Sink&)> collect;
  void Collect(prom::Sink& ch) override { collect(ch); }
};

// The lines of one family, in the order sent.
Lines Family(const Lines& all, const std::string& name) {
  Lines out;
  for (const auto& l : all) {
    if (l.starts_with(name + " ") || l.starts_with(name + "{")) out.push_back(l);
  }
  return out;
}

class SelfMetricsTest : public ::testing::Test {
 protected:
  SelfMetricsTest() {
    SelfMetricsOptions o;
    o.version = "9.9.9";
    o.configured_address = "unix:///run/x.sock";
    o.now = [this] { return exporter::ScrapeRecord::Clock::now() + skew.load(); };
    self = std::make_unique<SelfMetrics>(client, std::move(o));
    registry->Register(&reporter);
    registry->Register(self.get());
  }
  Lines Scrape() {
    MemorySink sink;
    registry->Collect(sink);
    return sink.Lines();
  }

  FakeClient client;
  Reporter reporter;
  std::atomic<std::chrono::nanoseconds> skew{std::chrono::nanoseconds(0)};
  std::unique_ptr<SelfMetrics> self;
  std::unique_ptr<exporter::Registry> registry = exporter::NewRegistry();
};

TEST_F(SelfMetricsTest, UpFollowsListsOfThisScrapeAndFailuresAddUpSinceStart) {
  struct Case {
    const char* what;
    std::vector<std::pair<exporter::Request, bool>> outcomes;
    Lines up;
    Lines failed;
  };
  using exporter::Request;
  const Case cases[] = {
      {"daemon down: five failed lists",
       {{Request::List, false},
        {Request::List, false},
        {Request::List, false},
        {Request::List, false},
        {Request::List, false}},
       {"hullwatch_docker_up 0"},
       {R"(hullwatch_docker_requests_failed_total{request="list"} 5)",
        R"(hullwatch_docker_requests_failed_total{request="stats"} 0)"}},
      {"daemon back: counters keep what they had",
       {{Request::List, true}, {Request::Stats, true}, {Request::List, true}},
       {"hullwatch_docker_up 1"},
       {R"(hullwatch_docker_requests_failed_total{request="list"} 5)",
        R"(hullwatch_docker_requests_failed_total{request="stats"} 0)"}},
      {"failed statistics alone keep the daemon up",
       {{Request::List, true},
        {Request::Stats, false},
        {Request::Stats, false},
        {Request::Stats, true}},
       {"hullwatch_docker_up 1"},
       {R"(hullwatch_docker_requests_failed_total{request="list"} 5)",
        R"(hullwatch_docker_requests_failed_total{request="stats"} 2)"}},
      {"one failed list of several is enough for 0",
       {{Request::List, true}, {Request::List, false}, {Request::List, true}},
       {"hullwatch_docker_up 0"},
       {R"(hullwatch_docker_requests_failed_total{request="list"} 6)",
        R"(hullwatch_docker_requests_failed_total{request="stats"} 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reporter.collect = [&](prom::Sink& ch) {
      for (auto [request, ok] : c.outcomes) exporter::ReportOutcome(ch, request, ok);
    };
    Lines got = Scrape();
    EXPECT_EQ(Family(got, "hullwatch_docker_up"), c.up);
    EXPECT_EQ(Family(got, "hullwatch_docker_requests_failed_total"), c.failed);
  }
}

TEST_F(SelfMetricsTest, RequestsCancelledByAnAbandonedScrapeAreNotDaemonFailures) {
  reporter.collect = [&](prom::Sink& ch) {
    exporter::ReportOutcome(ch, exporter::Request::List, false);
    exporter::ReportOutcome(ch, exporter::Request::Stats, false);
  };
  MemorySink abandoned;
  abandoned.stop.request_stop();
  registry->Collect(abandoned);
  reporter.collect = [](prom::Sink&) {};
  Lines got = Scrape();
  EXPECT_EQ(Family(got, "hullwatch_docker_requests_failed_total"),
            (Lines{R"(hullwatch_docker_requests_failed_total{request="list"} 0)",
                   R"(hullwatch_docker_requests_failed_total{request="stats"} 0)"}));
  EXPECT_EQ(Family(got, "hullwatch_docker_up"), Lines{"hullwatch_docker_up 1"});
}

TEST_F(SelfMetricsTest, DurationCoversTheCollectorsBeforeIt) {
  reporter.collect = [&](prom::Sink&) { skew = std::chrono::milliseconds(2500); };
  Lines got = Family(Scrape(), "hullwatch_scrape_duration_seconds");
  ASSERT_EQ(got.size(), 1u);
  const double seconds = std::stod(got[0].substr(got[0].find(' ') + 1));
  EXPECT_GE(seconds, 2.5);
  EXPECT_LT(seconds, 3.5);
}

TEST_F(SelfMetricsTest, ConcurrentScrapesKeepTheirOwnRecord) {
  // Scrape A fails its list and waits inside its collectors until scrape B, whose list is
  // answered, has finished: each must report its own outcome.
  std::promise<void> b_done;
  std::shared_future<void> b_finished = b_done.get_future().share();
  std::atomic<int> calls{0};
  reporter.collect = [&](prom::Sink& ch) {
    if (calls++ == 0) {
      exporter::ReportOutcome(ch, exporter::Request::List, false);
      b_finished.wait();
    } else {
      exporter::ReportOutcome(ch, exporter::Request::List, true);
    }
  };
  std::future<Lines> a = std::async(std::launch::async, [&] { return Scrape(); });
  while (calls.load() == 0) std::this_thread::yield();
  Lines b = Scrape();
  b_done.set_value();
  EXPECT_EQ(Family(b, "hullwatch_docker_up"), Lines{"hullwatch_docker_up 1"});
  EXPECT_EQ(Family(a.get(), "hullwatch_docker_up"), Lines{"hullwatch_docker_up 0"});
}

TEST_F(SelfMetricsTest, WithoutARegistryGatherOnlyBuildAndProcessFiguresGoOut) {
  MemorySink sink;
  self->Collect(sink);
  Lines got = sink.Lines();
  EXPECT_EQ(Family(got, "hullwatch_docker_up"), Lines{});
  EXPECT_EQ(Family(got, "hullwatch_scrape_duration_seconds"), Lines{});
  EXPECT_EQ(
      Family(got, "hullwatch_build_info"),
      Lines{
          R"(hullwatch_build_info{api_version="",docker_host="unix:///run/x.sock",version="9.9.9"} 1)"});
  for (const char* name : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                           "process_virtual_memory_bytes", "process_open_fds", "process_max_fds",
                           "process_start_time_seconds"}) {
    EXPECT_EQ(Family(got, name).size(), 1u) << name;
  }
}

// The daemon address in hullwatch_build_info.
TEST(BuildInfoAddress, HidesOnlyThePassword) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"unix:///var/run/docker.sock", "unix:///var/run/docker.sock"},
      {"tcp://10.0.0.1:2376", "tcp://10.0.0.1:2376"},
      {"tcp://admin:s3cr:et@10.0.0.1:2376/base", "tcp://admin:xxxxx@10.0.0.1:2376/base"},
      {"tcp://admin@10.0.0.1:2376", "tcp://admin@10.0.0.1:2376"},
      {"tcp://:pw@host:1", "tcp://:xxxxx@host:1"},
      {"tcp://host:1/a@b:c", "tcp://host:1/a@b:c"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::text::Redacted(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hullwatch::metrics
