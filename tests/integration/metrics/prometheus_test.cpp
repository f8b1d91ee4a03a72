// A real Prometheus server scrapes the hullwatch binary (over the fake Docker daemon), once in
// the text format and once in protobuf; promtool checks the exposition.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fake_daemon.h"
#include "tests/integration/metrics/child.h"
#include "support/listen_port.h"
#include "support/temp_dir.h"
#include "tests/integration/metrics/real_daemon.h"

namespace hullwatch::metrics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::ShellQuote;

// Fetches `url` silently with a 10 s cap and returns only standard output, so a refused or
// timed-out connection gives an empty string, which callers read as "not answering". The URL is
// quoted because Run passes the whole line to /bin/sh.
std::string Curl(const std::string& url) {
  return testing::Run("curl -s --max-time 10 " + ShellQuote(url)).out;
}

// Fixture for every test here: SetUp starts the fake daemon and the hullwatch binary pointed at it
// through DOCKER_HOST, and a test calls StartPrometheus only when it needs a scraper. The daemon's
// directory, the config, hullwatch's output and Prometheus's storage all live under one temporary
// folder.
class PrometheusPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test; GTEST_SKIP inside SetUp returns from SetUp, and the test body
    // is not run.
    for (const char* tool : {"/usr/bin/prometheus", "/usr/bin/promtool", "/usr/bin/curl"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    test_support::FakeDaemonOptions options;
    options.dir = (dir_ / "daemon").string();
    options.listen_tcp = false;
    fs::create_directories(options.dir);
    daemon_ = std::make_unique<test_support::FakeDaemon>(options);

    // Both servers bind port 0, so the kernel picks free ports; the test reads them from the
    // processes' listening sockets.
    std::ofstream(dir_ / "hullwatch.yaml")
        << "address: 127.0.0.1\nport: 0"
        << "\nlog:\n  level: info\n  log_path: " << (dir_ / "log/hullwatch.log").string() << "\n";
    // hullwatch's standard output goes to hullwatch.out, and the only extra environment entry is
    // the daemon's Unix socket as DOCKER_HOST.
    hullwatch_ = std::make_unique<Child>(
        std::vector<std::string>{HW_HULLWATCH, "--config=" + (dir_ / "hullwatch.yaml").string()},
        dir_ / "hullwatch.out", std::vector<std::string>{"DOCKER_HOST=" + daemon_->UnixHost()});
    auto port = testkit::WaitListeningPort(hullwatch_->pid(), 10s);
    ASSERT_TRUE(port.has_value()) << "hullwatch did not start";
    port_ = *port;
    // A listening socket does not yet show that the HTTP server answers, so SetUp also requires a
    // non-empty /healthz reply before any test runs.
    ASSERT_FALSE(Curl(Base() + "/healthz").empty()) << "hullwatch did not start";
  }
  // Released in the reverse of start order, so Prometheus goes before the hullwatch it scrapes,
  // and hullwatch before the daemon it reads from.
  void TearDown() override {
    prometheus_.reset();
    hullwatch_.reset();
    daemon_.reset();
  }
  // Built from port_, so it is valid only after SetUp has read the port back.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // With `rules`, the shipped alert rules are loaded and evaluated every second.
  void StartPrometheus(bool protobuf, bool rules = false) {
    // One-second scrapes keep the polling loops short; the timeout equals the interval because
    // Prometheus rejects a scrape_timeout longer than scrape_interval. The rules file is read from
    // the source tree, not from a copy.
    std::ofstream(dir_ / "prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        << (rules ? "  evaluation_interval: 1s\nrule_files:\n  - " + std::string(HW_SOURCE_DIR) +
                        "/deploy/prometheus/hullwatch-rules.yml\n"
                  : std::string())
        << "scrape_configs:\n  - job_name: hullwatch\n    static_configs:\n"
        << "      - targets: ['127.0.0.1:" << port_ << "']\n";
    std::vector<std::string> args = {
        "/usr/bin/prometheus", "--config.file=" + (dir_ / "prometheus.yml").string(),
        "--storage.tsdb.path=" + (dir_ / "tsdb").string(), "--web.listen-address=127.0.0.1:0"};
    // With native histograms enabled, Prometheus asks for protobuf first, which is the Accept
    // header that the Protobuf case of the scrape test replays by hand.
    if (protobuf) args.push_back("--enable-feature=native-histograms");
    prometheus_ = std::make_unique<Child>(args, dir_ / "prometheus.out");
    // Prometheus's own web port is read from its listening socket like hullwatch's, and it gets 60
    // s rather than 10 to appear.
    auto port = testkit::WaitListeningPort(prometheus_->pid(), 60s);
    ASSERT_TRUE(port.has_value()) << "Prometheus did not start";
    prom_port_ = *port;
  }

  // The JSON answer of the Prometheus API at `path`, parsed.
  simdjson::dom::element Api(const std::string& path) {
    body_ = Curl("http://127.0.0.1:" + std::to_string(prom_port_) + path);
    simdjson::dom::element doc;
    if (parser_.parse(body_).get(doc) != simdjson::SUCCESS) return {};
    return doc;
  }

  // Declared before dir_ so that it is constructed first; dir_ is initialised from it in
  // declaration order.
  testkit::TempDir tmp_{"hwprom"};
  fs::path dir_ = tmp_.path();
  int port_ = 0, prom_port_ = 0;
  std::unique_ptr<test_support::FakeDaemon> daemon_;
  std::unique_ptr<Child> hullwatch_, prometheus_;
  simdjson::dom::parser parser_;
  std::string body_;
};

// The parameter is true for the protobuf exposition and false for text.
class PrometheusScrape : public PrometheusPeer, public ::testing::WithParamInterface<bool> {};

TEST_P(PrometheusScrape, TargetIsUpWithTheFiveFamilies) {
  // What this Prometheus asks for in each mode, and what the answer to that is.
  const std::string accept =
      GetParam() ? "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                   "encoding=delimited,application/openmetrics-text;version=1.0.0;q=0.8,"
                   "application/openmetrics-text;version=0.0.1;q=0.75,"
                   "text/plain;version=0.0.4;q=0.5,*/*;q=0.1"
                 : "application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
                   "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";
  // -D - dumps only the response headers to stdout while -o discards the body, and --compressed
  // sends Accept-Encoding, which is why a gzip Content-Encoding is expected.
  auto head = testing::Run("curl -s -o /dev/null -D - --compressed -H " +
                           ShellQuote("Accept: " + accept) + " " + Base() + "/metrics");
  EXPECT_NE(head.out.find(GetParam() ? "Content-Type: application/vnd.google.protobuf; "
                                       "proto=io.prometheus.client.MetricFamily; encoding=delimited"
                                     : "Content-Type: text/plain; version=0.0.4; charset=utf-8"),
            std::string::npos)
      << head.out;
  EXPECT_NE(head.out.find("Content-Encoding: gzip"), std::string::npos) << head.out;

  StartPrometheus(GetParam());
  // The first scrape can take up to about 10 s to show.
  std::string health, last_error;
  // Up to 120 polls at 0.5 s, about 60 s. With several targets, the last one listed wins, but the
  // config has just one.
  for (int i = 0; i < 120 && health != "up"; ++i) {
    std::this_thread::sleep_for(500ms);
    auto doc = Api("/api/v1/targets");
    for (auto t : doc["data"]["activeTargets"]) {
      std::string_view h, e;
      if (t["health"].get(h) == simdjson::SUCCESS) health = h;
      if (t["lastError"].get(e) == simdjson::SUCCESS) last_error = e;
    }
  }
  ASSERT_EQ(health, "up") << "last error: " << last_error << "\n" << body_;
  EXPECT_EQ(last_error, "");

  std::map<std::string, int64_t> series;
  std::map<std::string, double> values;
  // Counts the series of each metric whose name starts with docker_, so the map below holds one
  // entry per family.
  auto doc =
      Api("/api/v1/query?query=count%20by%20(__name__)%20(%7B__name__%3D~%22docker_.*%22%7D)");
  for (auto r : doc["data"]["result"]) {
    std::string_view name, count;
    // get returns a non-zero error when a field is missing, so such results are skipped. A query
    // value is a [timestamp, "string"] pair, and at(1) is the number as text.
    if (r["metric"]["__name__"].get(name) || r["value"].at(1).get(count)) continue;
    series[std::string(name)] = std::stoll(std::string(count));
  }
  // Nine series for each per-container family and one for each total: the fake daemon's nine
  // containers.
  EXPECT_EQ(series, (std::map<std::string, int64_t>{{"docker_container_cpu_percent", 9},
                                                    {"docker_container_memory_bytes", 9},
                                                    {"docker_container_up", 9},
                                                    {"docker_running_containers", 1},
                                                    {"docker_total_count", 1}}))
      << body_;
  // The third query selects docker_container_up for the running container /burn1, which shows that
  // labels survive both formats.
  for (const char* q : {"docker_total_count", "docker_running_containers",
                        "docker_container_up%7Bname%3D%22%2Fburn1%22%2Cstate%3D%22running%22%7D"}) {
    auto d = Api(std::string("/api/v1/query?query=") + q);
    std::string_view v;
    for (auto r : d["data"]["result"]) {
      if (r["value"].at(1).get(v) == simdjson::SUCCESS) values[q] = std::stod(std::string(v));
    }
  }
  EXPECT_EQ(values["docker_total_count"], 9);
  EXPECT_EQ(values["docker_running_containers"], 4);
  EXPECT_EQ(values["docker_container_up%7Bname%3D%22%2Fburn1%22%2Cstate%3D%22running%22%7D"], 1);
}

// Names the cases Text and Protobuf instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Formats, PrometheusScrape, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Protobuf" : "Text"; });

TEST_F(PrometheusPeer, PromtoolAcceptsTheExpositionButForTheCountSuffix) {
  std::string text = Curl(Base() + "/metrics");
  // Nine is the fake daemon's container count; the dump is saved so promtool can read it from a
  // file.
  ASSERT_NE(text.find("docker_total_count 9\n"), std::string::npos) << text;
  std::ofstream(dir_ / "exposition.txt") << text;
  // 2>&1 captures the warning text in out, so the exact comparison below rejects any other
  // warning.
  auto check = testing::Run("/usr/bin/promtool check metrics < " +
                            (dir_ / "exposition.txt").string() + " 2>&1");
  // Exit 3 is a style warning; the one allowed is the fixed name docker_total_count.
  if (check.status != 0) {
    EXPECT_EQ(check.status, 3) << check.out;
    EXPECT_EQ(check.out,
              "docker_total_count non-histogram and non-summary metrics should not have \"_count\" "
              "suffix\n");
  }
}

// The daemon stopped: the target stays up and the counts read 0, but the alert's expression
// holds, so the alert is pending within seconds.
TEST_F(PrometheusPeer, DockerDownAlertExpressionHoldsWithTheDaemonStopped) {
  // The daemon is stopped before anything scrapes, so Prometheus never sees a healthy count.
  daemon_->Down();
  std::string text = Curl(Base() + "/metrics");
  ASSERT_NE(text.find("docker_total_count 0\n"), std::string::npos) << text;
  ASSERT_NE(text.find("hullwatch_docker_up 0\n"), std::string::npos) << text;

  StartPrometheus(false, /*rules=*/true);
  std::string state, health;
  // Stops at the first alert state seen; an empty state after 60 s means the expression never
  // held.
  for (int i = 0; i < 120 && state.empty(); ++i) {
    std::this_thread::sleep_for(500ms);
    auto doc = Api("/api/v1/query?query=ALERTS%7Balertname%3D%22HullwatchDockerDown%22%7D");
    for (auto r : doc["data"]["result"]) {
      std::string_view v;
      if (r["metric"]["alertstate"].get(v) == simdjson::SUCCESS) state = v;
    }
  }
  EXPECT_EQ(state, "pending") << body_;
  // The target is still up because hullwatch itself answers; only its counts and
  // hullwatch_docker_up show that Docker is down.
  auto doc = Api("/api/v1/targets");
  for (auto t : doc["data"]["activeTargets"]) {
    std::string_view h;
    if (t["health"].get(h) == simdjson::SUCCESS) health = h;
  }
  EXPECT_EQ(health, "up") << body_;
}

}  // namespace
}  // namespace hullwatch::metrics
