// The five container collectors over a hand-written Docker client.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "metrics/docker_ps.h"
#include "tests/unit/metrics/fake_client.h"
#include "tests/unit/metrics/plain_log_capture.h"

namespace hullwatch::metrics {
namespace {

using testing::FakeClient;
using testing::MemorySink;
using testing::PlainLogCapture;
using Lines = std::vector<std::string>;

// A recorded daemon answer; the repository copy wins over the shared one.
std::string Fixture(const std::string& name) {
  // Looks in the repository folder first and returns the first file that opens; if neither opens,
  // the test records a non-fatal failure and goes on with an empty body.
  for (std::string dir : {std::string(HW_SOURCE_DIR) + "/tests/support/fixtures/",
                          std::string("/work/shared/fixtures/daemon/")}) {
    std::ifstream in(dir + name, std::ios::binary);
    if (in) {
      std::ostringstream body;
      body << in.rdbuf();
      return body.str();
    }
  }
  ADD_FAILURE() << "missing fixture " << name;
  return "";
}

// A 64-digit ID whose first 12 characters are `prefix` (padded).
std::string LongID(std::string prefix) {
  // Pads with '0' or cuts to 12 characters, then adds 52, giving 64: LongID("b1") is
  // "b10000000000" followed by 52 'a's, and its short ID is "b10000000000".
  prefix.resize(12, '0');
  return prefix + std::string(52, 'a');
}

// 12 plus 52 characters; the short ID in the samples is the first 12, "4f1c2b3a9d0e".
const std::string kID =
    "4f1c2b3a9d0e" + std::string("8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c");

// The cgroup-v2 shape: no percpu_usage, online_cpus only.
const std::string kCgroupV2Body = R"({
  "cpu_stats":{"cpu_usage":{"total_usage":27071618529,"usage_in_kernelmode":1000,"usage_in_usermode":2000},
               "system_cpu_usage":770910000000,"online_cpus":2,"throttling_data":{"periods":0}},
  "precpu_stats":{"cpu_usage":{"total_usage":26137495150,"usage_in_kernelmode":900,"usage_in_usermode":1900},
                  "system_cpu_usage":768900000000,"online_cpus":2},
  "memory_stats":{"usage":4096,"stats":{"anon":4096,"file":0}}})";

// Builds a stats answer from the given counters. A negative percpu leaves out the per-CPU list, 0
// gives an empty list and n gives n entries. online is always written, so the cases use 0 to stand
// for no count, and memory usage is always 1.
std::string CPUBody(uint64_t total, uint64_t pre_total, uint64_t system, uint64_t pre_system,
                    int percpu, int online) {
  std::string list;
  for (int i = 0; i < percpu; ++i) list += (i ? ",1" : "1");
  std::ostringstream b;
  b << R"({"cpu_stats":{"cpu_usage":{"total_usage":)" << total;
  if (percpu >= 0) b << R"(,"percpu_usage":[)" << list << "]";
  b << R"(},"system_cpu_usage":)" << system << R"(,"online_cpus":)" << online
    << R"(},"precpu_stats":{"cpu_usage":{"total_usage":)" << pre_total << R"(},"system_cpu_usage":)"
    << pre_system << R"(},"memory_stats":{"usage":1}})";
  return b.str();
}

class CollectorsTest : public ::testing::Test {
 protected:
  // Gives the up family its four labels and the CPU and memory families name and id; bound caps
  // how many stats requests run together.
  std::unique_ptr<DockerContainer> Make(const std::string& name, std::size_t bound = 32) {
    if (name == "docker_container_up") {
      return NewDockerContainer(name, "Whether the Docker container is running (1) or not (0)",
                                {"name", "image", "state", "id"}, client, bound);
    }
    if (name == "docker_container_cpu_percent" || name == "docker_container_memory_bytes") {
      return NewDockerContainer(name, "h", {"name", "id"}, client, bound);
    }
    return NewDockerContainer(name, "h", {}, client, bound);
  }
  // Builds a new collector for each call, so the CPU collector starts every Collect with no
  // earlier scrape to fall back on.
  Lines Collect(const std::string& name, std::size_t bound = 32) {
    MemorySink sink;
    Make(name, bound)->Collect(sink);
    return sink.Lines();
  }
  // Every container gets the image "localbusybox". Without a body the fake has no stats for that
  // ID, and it answers the way the daemon answers for a missing container.
  void Add(std::string id, std::vector<std::string> names, std::string state,
           std::optional<std::string> body = std::nullopt) {
    client.containers.push_back({id, std::move(names), "localbusybox", std::move(state)});
    if (body) client.stats[id] = *body;
  }

  FakeClient client;
  PlainLogCapture log;
};

// Only the exact state "running" gives 1, so "Running" and "running " give 0. The name label is
// the first name untouched, or empty when there is none, and the id is the first 12 characters, or
// all of a shorter ID such as "abc". Listing takes one call with the all flag set and no stats
// requests.
TEST_F(CollectorsTest, StatusIsOneOnlyForRunningWithFullNameImageStateAndShortID) {
  Add(kID, {"/web", "/alias"}, "running");
  Add(LongID("b1"), {"/p"}, "paused");
  Add(LongID("b2"), {"//web"}, "exited");
  Add(LongID("b3"), {"/"}, "created");
  Add(LongID("b4"), {}, "Running");
  Add("abc", {"plain"}, "running ");
  EXPECT_EQ(
      Collect("docker_container_up"),
      (Lines{
          R"(docker_container_up{id="4f1c2b3a9d0e",image="localbusybox",name="/web",state="running"} 1)",
          R"(docker_container_up{id="b10000000000",image="localbusybox",name="/p",state="paused"} 0)",
          R"(docker_container_up{id="b20000000000",image="localbusybox",name="//web",state="exited"} 0)",
          R"(docker_container_up{id="b30000000000",image="localbusybox",name="/",state="created"} 0)",
          R"(docker_container_up{id="b40000000000",image="localbusybox",name="",state="Running"} 0)",
          R"(docker_container_up{id="abc",image="localbusybox",name="plain",state="running "} 0)",
      }));
  EXPECT_EQ(client.StatsCalls(), Lines{});
  EXPECT_EQ(client.AllFlags(), std::vector<bool>{true});
  EXPECT_EQ(log.Messages(), Lines{});
}

TEST_F(CollectorsTest, CpuAndMemoryUseTrimmedNameAndShortIDForEveryState) {
  const std::string burn = Fixture("docker-stats-burn1.json");
  Add(kID, {"/web"}, "running", burn);
  Add(LongID("b1"), {"//web"}, "paused", burn);
  Add(LongID("b2"), {"/"}, "exited", burn);
  Add(LongID("b3"), {}, "created", burn);
  Add("abc", {"web"}, "dead", burn);
  // Here the name loses one leading slash only: "/web" gives "web", "//web" gives "/web" and "/"
  // gives "". Stats are fetched for every state, not just running containers.
  EXPECT_EQ(Collect("docker_container_cpu_percent"),
            (Lines{
                R"(docker_container_cpu_percent{id="4f1c2b3a9d0e",name="web"} 92.94759990049751)",
                R"(docker_container_cpu_percent{id="b10000000000",name="/web"} 92.94759990049751)",
                R"(docker_container_cpu_percent{id="b20000000000",name=""} 92.94759990049751)",
                R"(docker_container_cpu_percent{id="b30000000000",name=""} 92.94759990049751)",
                R"(docker_container_cpu_percent{id="abc",name="web"} 92.94759990049751)",
            }));
  EXPECT_EQ(Collect("docker_container_memory_bytes"),
            (Lines{
                R"(docker_container_memory_bytes{id="4f1c2b3a9d0e",name="web"} 319488)",
                R"(docker_container_memory_bytes{id="b10000000000",name="/web"} 319488)",
                R"(docker_container_memory_bytes{id="b20000000000",name=""} 319488)",
                R"(docker_container_memory_bytes{id="b30000000000",name=""} 319488)",
                R"(docker_container_memory_bytes{id="abc",name="web"} 319488)",
            }));
  // Full IDs, never streaming, every state asked; one list call per routine.
  std::vector<std::string> ids;
  for (const auto& c : client.containers) ids.push_back(c.ID);
  Lines twice = ids;
  twice.insert(twice.end(), ids.begin(), ids.end());
  auto calls = client.StatsCalls();
  std::sort(calls.begin(), calls.end());
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(calls, twice);
  // 5 containers times 2 families make 10 requests, none of them streaming.
  EXPECT_EQ(client.StreamFlags(), std::vector<bool>(10, false));
  EXPECT_EQ(client.ListCalls(), 2);
  EXPECT_EQ(log.Messages(), Lines{});
}

TEST_F(CollectorsTest, CpuPercentFromRecordedAndEdgeAnswers) {
  struct Case {
    const char* what;
    std::string body;
    const char* cpu;
    const char* memory;
  };
  // The CPU figure is the container's counter delta over the system delta, times the CPU count,
  // times 100. For the cgroup v2 body that is 934,123,379 over 2,010,000,000, times 2 CPUs, times
  // 100, about 92.9476. CPUBody(2e9, 1e9, 9e9, 1e9, 8, 0) gives 1e9 over 8e9 times 8 per-CPU
  // entries, 100; with online 4 it gives 50. Zero or backward deltas, or no CPU count, give 0.
  const Case cases[] = {
      {"cgroup v1, busy", Fixture("docker-stats-burn1.json"), "92.94759990049751", "319488"},
      {"cgroup v2, no per-CPU list", kCgroupV2Body, "92.94759990049751", "4096"},
      // No previous sample: the collector's own last one stands in, and there is none yet.
      {"podman: previous sample all zeros", Fixture("podman-stats-pburn.json"), nullptr,
       "331776"},
      {"created: all zero, no memory", Fixture("docker-stats-created1.json"), "0", "0"},
      {"idle: equal counters", Fixture("docker-stats-run1.json"), "0", "311296"},
      {"both deltas zero", CPUBody(5, 5, 9, 9, 2, 2), "0", "1"},
      {"system delta zero", CPUBody(6, 5, 9, 9, 2, 2), "0", "1"},
      {"container counter backwards", CPUBody(0, 500, 2000, 1000, 2, 2), "0", "1"},
      {"system counter backwards", CPUBody(600, 500, 1000, 2000, 2, 2), "0", "1"},
      {"no per-CPU list, no online_cpus", CPUBody(600, 500, 2000, 1000, -1, 0), "0", "1"},
      {"per-CPU count when online_cpus is absent",
       CPUBody(2'000'000'000, 1'000'000'000, 9'000'000'000, 1'000'000'000, 8, 0), "100", "1"},
      {"online_cpus wins over the per-CPU count",
       CPUBody(2'000'000'000, 1'000'000'000, 9'000'000'000, 1'000'000'000, 8, 4), "50", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the list so each case has the single container kID.
    client.containers.clear();
    Add(kID, {"/x"}, "running", c.body);
    // The podman case gives no CPU line but still a memory line, because memory needs no earlier
    // sample.
    EXPECT_EQ(Collect("docker_container_cpu_percent"),
              c.cpu == nullptr ? Lines{}
                               : Lines{std::string(R"(docker_container_cpu_percent{id="4f1c2b3a9d0e",name="x"} )") +
                                       c.cpu});
    EXPECT_EQ(Collect("docker_container_memory_bytes"),
              Lines{std::string(R"(docker_container_memory_bytes{id="4f1c2b3a9d0e",name="x"} )") +
                    c.memory});
  }
  EXPECT_EQ(log.Messages(), Lines{});
}

TEST_F(CollectorsTest, StatsFailuresAreOneLineEachAndSkipOnlyThatContainer) {
  const std::string burn = Fixture("docker-stats-burn1.json");
  Add(kID, {"/ok"}, "running", burn);
  Add(LongID("dead"), {"/gone"}, "running");  // unknown to the fake: the daemon's 404
  Add(LongID("bad"), {"/garbage"}, "running", "xyz");
  Add(LongID("e0"), {"/empty"}, "running", "");
  Add(LongID("typ"), {"/typed"}, "running", R"({"memory_stats":{"usage":"12"}})");
  Add(LongID("ok2"), {"/ok2"}, "exited", burn);
  // Gives the missing container an explicit daemon error, so the expected message can quote its
  // text.
  client.stats[LongID("dead")] =
      tl::unexpected(Error("Error response from daemon: No such container: " + LongID("dead")));

  struct Case {
    const char* family;
    const char* fetch;
    const char* parse;
    const char* value;
  };
  const Case cases[] = {
      {"docker_container_cpu_percent",
       "获取容器 %s 统计信息失败: ", "解析容器 %s 统计信息失败: ", "92.94759990049751"},
      {"docker_container_memory_bytes",
       "获取容器 %s 内存统计失败: ", "解析容器 %s 内存数据失败: ", "319488"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    PlainLogCapture capture;
    // Fills a format's %s with the short ID, as the collector does in its log lines.
    auto fmt = [](const char* f, const std::string& id) { return platform::text::Sprintf(f, id); };
    // The failing containers are skipped and the ones after them, the exited one included, still
    // give samples. Each failure logs one line: a fetch failure for the unknown container and a
    // parse failure each for the bad, empty and wrongly typed bodies.
    EXPECT_EQ(Collect(c.family),
              (Lines{std::string(c.family) + R"({id="4f1c2b3a9d0e",name="ok"} )" + c.value,
                     std::string(c.family) + R"({id="ok2000000000",name="ok2"} )" + c.value}));
    EXPECT_EQ(
        capture.Messages(),
        (Lines{fmt(c.fetch, "dead00000000") +
                   "Error response from daemon: No such container: " + LongID("dead"),
               fmt(c.parse, "bad000000000") +
                   "malformed JSON: a bracket, brace, comma, colon or key is missing or out of "
                   "place, or something follows the value",
               fmt(c.parse, "e00000000000") + "empty body",
               fmt(c.parse, "typ000000000") +
                   "memory_stats.usage: expected an unsigned integer, got a string"}));
  }
}

// A failed list leaves every family without containers. Only the up family logs the failure, the
// CPU and memory families give nothing without a message, and the two count families still give 0.
TEST_F(CollectorsTest, ListFailureHandlingPerRoutine) {
  const Error down(
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the "
      "docker daemon running?");
  struct Case {
    const char* family;
    Lines samples;
    Lines messages;
  };
  const Case cases[] = {
      {"docker_container_up", {}, {"Failed to list containers: " + down.Text()}},
      {"docker_container_cpu_percent", {}, {}},
      {"docker_container_memory_bytes", {}, {}},
      {"docker_running_containers", {"docker_running_containers 0"}, {}},
      {"docker_total_count", {"docker_total_count 0"}, {}},
  };
  Add(kID, {"/web"}, "running", Fixture("docker-stats-burn1.json"));
  // Set after Add, so the container is there but the list call never returns it.
  client.list_error = down;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    PlainLogCapture capture;
    EXPECT_EQ(Collect(c.family), c.samples);
    EXPECT_EQ(capture.Messages(), c.messages);
  }
  // No stats request is made when the list fails.
  EXPECT_EQ(client.StatsCalls(), Lines{});
}

TEST_F(CollectorsTest, NoContainersGiveZeroCountsAndNoPerContainerSamples) {
  for (const char* family :
       {"docker_container_up", "docker_container_cpu_percent", "docker_container_memory_bytes"}) {
    SCOPED_TRACE(family);
    EXPECT_EQ(Collect(family), Lines{});
  }
  EXPECT_EQ(Collect("docker_running_containers"), Lines{"docker_running_containers 0"});
  EXPECT_EQ(Collect("docker_total_count"), Lines{"docker_total_count 0"});
  EXPECT_EQ(log.Messages(), Lines{});
}

// LongID(state) repeats for the two "running" containers, so two entries share one ID; both are
// counted, and "Running" is not. The total counts all six list entries.
TEST_F(CollectorsTest, CountsRunningExactlyAndAllStates) {
  for (const char* state : {"running", "paused", "running", "exited", "Running", "created"}) {
    Add(LongID(state), {"/x"}, state);
  }
  EXPECT_EQ(Collect("docker_running_containers"), Lines{"docker_running_containers 2"});
  EXPECT_EQ(Collect("docker_total_count"), Lines{"docker_total_count 6"});
  EXPECT_EQ(client.StatsCalls(), Lines{});
}

// A sample whose labels would hold invalid UTF-8 is left out while the others stay. "b" loses its
// sample in both families through its name, and "c" loses only its up sample, since only that
// family has the image label.
TEST_F(CollectorsTest, SampleWithInvalidUTF8LeavesOutOnlyThatSample) {
  const std::string burn = Fixture("docker-stats-burn1.json");
  Add(LongID("a"), {"/good"}, "running", burn);
  Add(LongID("b"), {"/b\xff"}, "running", burn);
  Add(LongID("c"), {"/last"}, "running", burn);
  client.containers[2].Image = "img\xc3";  // only the up family carries the image
  EXPECT_EQ(
      Collect("docker_container_up"),
      Lines{
          R"(docker_container_up{id="a00000000000",image="localbusybox",name="/good",state="running"} 1)"});
  EXPECT_EQ(Collect("docker_container_memory_bytes"),
            (Lines{R"(docker_container_memory_bytes{id="a00000000000",name="good"} 319488)",
                   R"(docker_container_memory_bytes{id="c00000000000",name="last"} 319488)"}));
}

// The routine comes from the descriptor's name or help text, tested against the known family names
// in a fixed order. A descriptor that matches none logs one line describing it and gives no
// sample, and samples take the descriptor's own name.
TEST_F(CollectorsTest, RoutineIsChosenFromTheDescriptorText) {
  Add(LongID("a"), {"/a"}, "running");
  Add(LongID("b"), {"/b"}, "exited");
  struct Case {
    const char* name;
    const char* help;
    Lines samples;
    Lines messages;
  };
  // "my_docker_total_count_x" contains a family name, so it counts both containers.
  // "docker_total_count" with help naming docker_running_containers counts only the one running
  // container, because the running routine comes first in the order.
  const Case cases[] = {
      {"node_load1",
       "Load",
       {},
       {R"(未匹配到指标名称: Desc{fqName: "node_load1", help: "Load", constLabels: {}, variableLabels: {}})"}},
      {"my_docker_total_count_x", "h", {"my_docker_total_count_x 2"}, {}},
      // The help text counts too, and the earlier name in the fixed order wins.
      {"other", "like docker_running_containers", {"other 1"}, {}},
      {"docker_total_count", "not docker_running_containers", {"docker_total_count 1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainLogCapture capture;
    MemorySink sink;
    NewDockerContainer(c.name, c.help, {}, client)->Collect(sink);
    EXPECT_EQ(sink.Lines(), c.samples);
    EXPECT_EQ(capture.Messages(), c.messages);
  }
}

TEST_F(CollectorsTest, StatsRequestsOverlapUpToTheBound) {
  struct Case {
    int containers;
    std::size_t bound;
    int expected_overlap;
  };
  // The expected overlap is the smaller of the container count and the bound: 5 containers with
  // bound 32 give 5, 6 with bound 2 give 2, and 40 with bound 32 give 32.
  const Case cases[] = {{5, 32, 5}, {6, 2, 2}, {3, 1, 1}, {40, 32, 32}};
  const std::string burn = Fixture("docker-stats-burn1.json");
  for (const Case& c : cases) {
    for (const char* family : {"docker_container_cpu_percent", "docker_container_memory_bytes"}) {
      SCOPED_TRACE(std::string(family) + " x" + std::to_string(c.containers) + " bound " +
                   std::to_string(c.bound));
      FakeClient fake;
      for (int i = 0; i < c.containers; ++i) {
        std::string id = LongID("c" + std::to_string(i));
        fake.containers.push_back({id, {"/c"}, "running", "running"});
        fake.stats[id] = burn;
      }
      // Each request answers only once the expected number is in flight together.
      fake.on_stats = [&](std::string_view, const Context&) {
        fake.WaitInFlight(c.expected_overlap, c.containers);
      };
      MemorySink sink;
      NewDockerContainer(family, "h", {"name", "id"}, fake, c.bound)->Collect(sink);
      EXPECT_EQ(fake.MaxInFlight(), c.expected_overlap);
      // Every container still gets its sample once the requests are let go.
      EXPECT_EQ(sink.Lines().size(), static_cast<std::size_t>(c.containers));
    }
  }
}

// The first container's request fails and answers only after three others have finished, yet
// samples and log lines follow the list order, not the order of completion.
TEST_F(CollectorsTest, LinesAndSamplesKeepListOrderWhateverFinishesFirst) {
  const std::string burn = Fixture("docker-stats-burn1.json");
  Add(LongID("first"), {"/first"}, "running");  // fails, and answers last
  Add(LongID("a"), {"/a"}, "running", burn);
  // Unknown to the fake, like "first", so this request fails too and logs the second message.
  Add(LongID("second"), {"/second"}, "running");
  Add(LongID("b"), {"/b"}, "running", burn);
  client.on_stats = [&](std::string_view id, const Context&) {
    if (id == LongID("first")) client.WaitFinished(3);
  };
  EXPECT_EQ(Collect("docker_container_memory_bytes"),
            (Lines{R"(docker_container_memory_bytes{id="a00000000000",name="a"} 319488)",
                   R"(docker_container_memory_bytes{id="b00000000000",name="b"} 319488)"}));
  EXPECT_EQ(log.Messages(),
            (Lines{"获取容器 first0000000 内存统计失败: Error response from daemon: No such "
                   "container: " +
                       LongID("first"),
                   "获取容器 second000000 内存统计失败: Error response from daemon: No such "
                   "container: " +
                       LongID("second")}));
}

// With a bound of 1 the requests run one after another. The stop requested during the first
// request is seen in that request's context, its answer still gives a sample, and no request
// starts for b or c, which logs nothing.
TEST_F(CollectorsTest, AbandonedScrapeCancelsRequestsAndStartsNoNewOnes) {
  const std::string burn = Fixture("docker-stats-burn1.json");
  for (const char* id : {"a", "b", "c"}) Add(LongID(id), {"/x"}, "running", burn);
  MemorySink sink;
  bool saw_stop = false;
  client.on_stats = [&](std::string_view, const Context& ctx) {
    sink.stop.request_stop();  // the scraper goes away during the first request
    saw_stop = ctx.stop_requested();
  };
  Make("docker_container_cpu_percent", /*bound=*/1)->Collect(sink);
  EXPECT_TRUE(saw_stop) << "the request must carry the sink's stop token";
  EXPECT_EQ(client.StatsCalls(), Lines{LongID("a")});
  EXPECT_EQ(sink.Lines().size(), 1u);
  EXPECT_EQ(log.Messages(), Lines{});
}

// Six scrapes share one CPU collector with bound 3 and one up collector; each must see all eight
// containers in both families.
TEST_F(CollectorsTest, ConcurrentScrapesOnTheSameCollectorsAgree) {
  const std::string burn = Fixture("docker-stats-burn1.json");
  for (int i = 0; i < 8; ++i) Add(LongID("c" + std::to_string(i)), {"/c"}, "running", burn);
  auto cpu = Make("docker_container_cpu_percent", 3);
  auto up = Make("docker_container_up");
  std::vector<std::size_t> counts(6);
  {
    // The jthreads join when this block ends, before the counts are read; each thread writes only
    // its own slot.
    std::vector<std::jthread> scrapes;
    for (std::size_t t = 0; t < counts.size(); ++t) {
      scrapes.emplace_back([&, t] {
        MemorySink sink;
        cpu->Collect(sink);
        up->Collect(sink);
        counts[t] = sink.Lines().size();
      });
    }
  }
  // 8 containers times 2 families make 16 lines per scrape.
  EXPECT_EQ(counts, std::vector<std::size_t>(6, 16));
}

}  // namespace
}  // namespace hullwatch::metrics

namespace hullwatch::metrics {
namespace {

// podman answers with no previous sample; the CPU collector pairs each answer with the one it
// saw at its last scrape, and forgets containers that left the list. (The figures themselves, CPU
// time over the time between the two answers, are CpuHistory's tests.)
TEST_F(CollectorsTest, PodmanCpuPercentComesFromTheCollectorsLastScrape) {
  // A podman-shaped answer: previous totals are 0, with two online CPUs.
  auto podman = [](uint64_t total, uint64_t system) { return CPUBody(total, 0, system, 0, 2, 2); };
  const std::string other = LongID("c1");
  auto cpu = Make("docker_container_cpu_percent");
  // The names of the containers with a sample, in order.
  auto scrape = [&] {
    MemorySink sink;
    cpu->Collect(sink);
    Lines names;
    for (const std::string& line : sink.Lines()) {
      // Six is the length of name=", so the substring is the label's value up to its closing
      // quote.
      const auto at = line.find("name=\"");
      names.push_back(line.substr(at + 6, line.find('"', at + 6) - at - 6));
    }
    return names;
  };
  Add(kID, {"/pburn"}, "running", podman(11'000'000'000, 600'000'000'000));
  Add(other, {"/other"}, "running", podman(1'000, 1'000));
  // The first scrape has no earlier answer for either container, so neither gets a CPU sample.
  EXPECT_EQ(scrape(), Lines{});
  client.stats[kID] = podman(12'000'000'000, 602'000'000'000);
  client.stats[other] = podman(1'250, 2'000);
  // Now each answer pairs with the one from the first scrape, so both containers have a sample.
  EXPECT_EQ(scrape(), (Lines{"pburn", "other"}));
  // "other" leaves the list for one scrape: when it comes back it starts over.
  client.containers.pop_back();
  client.stats[kID] = podman(12'500'000'000, 604'000'000'000);
  EXPECT_EQ(scrape(), Lines{"pburn"});
  Add(other, {"/other"}, "running", podman(1'500, 3'000));
  client.stats[kID] = podman(13'500'000'000, 606'000'000'000);
  // "other" was forgotten while it was missing from the list, so its return counts as a first
  // answer and gives no sample.
  EXPECT_EQ(scrape(), Lines{"pburn"});
  // Docker answers on the same collector are computed as they stand, every time.
  client.stats[kID] = Fixture("docker-stats-burn1.json");
  // An answer that carries its own previous sample gives the same figure on every scrape, whatever
  // the collector saw before.
  for (int i = 0; i < 2; ++i) {
    MemorySink sink;
    cpu->Collect(sink);
    EXPECT_EQ(sink.Lines()[0],
              R"(docker_container_cpu_percent{id="4f1c2b3a9d0e",name="pburn"} 92.94759990049751)");
  }
  EXPECT_EQ(log.Messages(), Lines{});
}

}  // namespace
}  // namespace hullwatch::metrics
