#include "platform/prom/registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "test_collectors.h"

namespace hullwatch::platform::prom {
namespace {

using testing::FuncCollector;
using testing::Gauge;
using testing::ListCollector;
using testing::MakeDesc;

std::vector<std::string> Names(const std::vector<MetricFamily>& families) {
  std::vector<std::string> out;
  for (const auto& f : families) out.push_back(f.name);
  return out;
}

std::vector<std::string> Rows(const MetricFamily& family) {
  std::vector<std::string> out;
  for (const auto& s : family.samples) {
    std::string row;
    for (const auto& lp : s.labels) row += lp.name + "=" + lp.value + " ";
    out.push_back(row + std::to_string(static_cast<int>(s.value)));
  }
  return out;
}

TEST(RegistryGather, OrdersFamiliesByNameAndSamplesByLabelValues) {
  // Variable labels in "name, id" order: samples still sort by id first, the lower label name,
  // and compare values as text ("10" < "2").
  auto up = MakeDesc("docker_container_up", "up", {"name", "id"});
  auto total = MakeDesc("docker_total_count", "total");
  auto running = MakeDesc("docker_running_containers", "running");
  ListCollector first({Gauge(total, 4), Gauge(up, 1, {"x", "2"}), Gauge(up, 2, {"a", "10"})});
  ListCollector second({Gauge(up, 3, {"y", "1"}), Gauge(running, 2), Gauge(up, 4, {"b", "2"})});
  Registry reg;
  ASSERT_TRUE(reg.Register(first));
  ASSERT_TRUE(reg.Register(second));

  auto result = reg.Gather();
  ASSERT_FALSE(result.error) << result.error->Text();
  EXPECT_EQ(Names(result.families),
            (std::vector<std::string>{"docker_container_up", "docker_running_containers",
                                      "docker_total_count"}));
  EXPECT_EQ(Rows(result.families[0]), (std::vector<std::string>{"id=1 name=y 3", "id=10 name=a 2",
                                                                "id=2 name=b 4", "id=2 name=x 1"}));
  EXPECT_EQ(result.families[0].help, "up");
  EXPECT_EQ(result.families[0].type, ValueType::Gauge);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
}

TEST(RegistryGather, ReportsInconsistenciesAndKeepsWhatWasGathered) {
  auto d = MakeDesc("m", "h", {"id"});
  auto other_help = MakeDesc("m", "other", {"id"});
  auto counter = NewConstMetric(d, ValueType::Counter, 7, {"9"});
  ASSERT_TRUE(counter);
  const std::string dup =
      R"(collected metric "m" { label:{name:"id" value:"1"} gauge:{value:2}} was collected )"
      "before with the same name and label values";
  const std::string help =
      R"(collected metric m label:{name:"id" value:"3"} gauge:{value:1} has help "other" but )"
      R"(should have "h")";
  const std::string type = R"(collected metric m label:{name:"id" value:"9"} counter:{value:7} )"
                           "should be a Gauge";
  struct Case {
    std::string name;
    std::vector<Metric> metrics;
    std::string error;
    std::size_t kept;  // samples of "m" still returned
  };
  const Case cases[] = {
      {"duplicate series", {Gauge(d, 1, {"1"}), Gauge(d, 2, {"1"})}, dup, 1},
      {"different help", {Gauge(d, 1, {"1"}), Gauge(other_help, 1, {"3"})}, help, 1},
      {"different type", {Gauge(d, 1, {"1"}), *counter}, type, 1},
      {"several errors",
       {Gauge(d, 1, {"1"}), Gauge(d, 2, {"1"}), *counter, Gauge(d, 5, {"5"})},
       "2 error(s) occurred:\n* " + dup + "\n* " + type,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListCollector collector(c.metrics);
    Registry reg;
    ASSERT_TRUE(reg.Register(collector));
    auto result = reg.Gather();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->Text(), c.error);
    ASSERT_EQ(result.families.size(), 1u);
    EXPECT_EQ(result.families[0].samples.size(), c.kept);
  }
}

TEST(RegistryRegister, UncheckedCollectorIsNeverRefused) {
  auto d = MakeDesc("m", "h");
  ListCollector unchecked({Gauge(d, 1)});
  Registry reg;
  ASSERT_TRUE(reg.Register(unchecked));
  // Registering it again is accepted too; it then runs twice, so its series clash at gathering.
  ASSERT_TRUE(reg.Register(unchecked));
  auto result = reg.Gather();
  EXPECT_EQ(unchecked.calls, 2);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Text(),
            R"(collected metric "m" { gauge:{value:1}} was collected before with the same name )"
            "and label values");
}

TEST(RegistryRegister, CheckedCollectorsAreComparedWithTheRegisteredOnes) {
  auto a = MakeDesc("a", "help a", {"id"});
  auto a_again = MakeDesc("a", "help a", {"id"});
  auto a_other_help = MakeDesc("a", "different", {"id"});
  auto a_other_labels = MakeDesc("a", "help a", {"name"});
  auto b = MakeDesc("b", "help b");
  auto invalid = MakeDesc("1b", "h");
  ListCollector base({}, {a});
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<const Desc>> announced;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"same descriptors", {a_again}, "duplicate metrics collector registration attempted"},
      {"one known descriptor among new ones",
       {b, a_again},
       R"(descriptor Desc{fqName: "a", help: "help a", constLabels: {}, variableLabels: {id}} )"
       "already exists with the same fully-qualified name and const label values"},
      {"different help",
       {a_other_help},
       R"(a previously registered descriptor with the same fully-qualified name as Desc{fqName: )"
       R"("a", help: "different", constLabels: {}, variableLabels: {id}} has different label )"
       "names or a different help string"},
      {"different labels",
       {a_other_labels},
       R"(a previously registered descriptor with the same fully-qualified name as Desc{fqName: )"
       R"("a", help: "help a", constLabels: {}, variableLabels: {name}} has different label )"
       "names or a different help string"},
      {"inconsistent within itself",
       {b, MakeDesc("b", "help b", {"x"})},
       R"(descriptors reported by collector have inconsistent label names or help strings for )"
       R"(the same fully-qualified name, offending descriptor: Desc{fqName: "b", help: "help b", )"
       "constLabels: {}, variableLabels: {x}}"},
      {"invalid descriptor",
       {invalid},
       R"(descriptor Desc{fqName: "1b", help: "h", constLabels: {}, variableLabels: {}} is )"
       R"(invalid: "1b" is not a valid metric name)"},
      {"new name", {b}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    ASSERT_TRUE(reg.Register(base));
    ListCollector candidate({}, c.announced);
    auto r = reg.Register(candidate);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(RegistryGather, CheckedCollectorMaySendOnlyWhatItAnnounced) {
  auto announced = MakeDesc("a", "h");
  auto stray = MakeDesc("z", "h");
  ListCollector collector({Gauge(announced, 1), Gauge(stray, 2)}, {announced});
  Registry reg;
  ASSERT_TRUE(reg.Register(collector));
  auto result = reg.Gather();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Text(),
            R"(collected metric z gauge:{value:2} with unregistered descriptor Desc{fqName: "z", )"
            R"(help: "h", constLabels: {}, variableLabels: {}})");
  EXPECT_EQ(Names(result.families), std::vector<std::string>{"a"});
}

TEST(RegistryGather, SamplesSentFromWorkerThreadsAllArrive) {
  auto d = MakeDesc("m", "h", {"worker", "i"});
  FuncCollector collector([&](Sink& sink) {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < 500; ++i) {
          sink.Send(Gauge(d, i, {std::to_string(w), std::to_string(i)}));
        }
      });
    }
  });
  Registry reg;
  ASSERT_TRUE(reg.Register(collector));
  auto result = reg.Gather();
  ASSERT_FALSE(result.error) << result.error->Text();
  ASSERT_EQ(result.families.size(), 1u);
  EXPECT_EQ(result.families[0].samples.size(), 2000u);
}

TEST(RegistryGather, StopsBetweenCollectorsOnceDoneIsRequested) {
  std::stop_source scraper;
  bool seen_stop = false;
  int later_calls = 0;
  // The first collector sees the scraper go away while it runs.
  FuncCollector first([&](Sink& sink) {
    if (sink.Done().stop_possible()) {
      scraper.request_stop();
      seen_stop = sink.Done().stop_requested();
    }
  });
  FuncCollector second([&](Sink&) { ++later_calls; });
  Registry reg;
  ASSERT_TRUE(reg.Register(first));
  ASSERT_TRUE(reg.Register(second));
  reg.Gather(scraper.get_token());
  EXPECT_TRUE(seen_stop);
  EXPECT_EQ(later_calls, 0);
  reg.Gather();
  EXPECT_EQ(later_calls, 1);
}

TEST(RegistryGather, ThrowingCollectorBecomesAnError) {
  auto d = MakeDesc("m", "h");
  FuncCollector bad([](Sink&) { throw std::runtime_error("daemon went away"); });
  ListCollector good({Gauge(d, 1)});
  Registry reg;
  ASSERT_TRUE(reg.Register(bad));
  ASSERT_TRUE(reg.Register(good));
  auto result = reg.Gather();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Text(), "daemon went away");
  EXPECT_EQ(good.calls, 1);
}

TEST(RegistryGather, EmptyRegistryGathersNothing) {
  Registry reg;
  auto result = reg.Gather();
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.families.empty());
}

}  // namespace
}  // namespace hullwatch::platform::prom
