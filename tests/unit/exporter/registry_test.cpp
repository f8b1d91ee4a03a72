// The collector registry: order, snapshots, and its place in the metrics library's registry.

#include "exporter/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/prom/encode.h"
#include "platform/prom/registry.h"

namespace hullwatch::exporter {
namespace {

namespace prom = platform::prom;

// Counts what collectors send and ignores the metrics; Done returns a default stop_token, which
// never reports a stop.
class NullSink final : public prom::Sink {
 public:
  void Send(prom::Metric) override { ++sent; }
  std::stop_token Done() const override { return {}; }
  std::atomic<int> sent{0};
};

// Notes its name on every Collect and sends one sample, so order and count both show.
class Recorder final : public Metric {
 public:
  // Each Desc is named sample_ plus the recorder's name, with help text h and no labels, matching
  // the encoded text checked below.
  Recorder(std::string name, std::vector<std::string>* calls, std::mutex* mu)
      : name_(std::move(name)),
        calls_(calls),
        mu_(mu),
        desc_(std::make_shared<prom::Desc>("sample_" + name_, "h", std::vector<std::string>{})) {}
  // The name is recorded under the shared mutex before the during hook runs, so a hook that
  // registers another collector does so mid-collect; then one gauge of value 1 is sent.
  void Collect(prom::Sink& ch) override {
    {
      std::lock_guard lock(*mu_);
      calls_->push_back(name_);
    }
    if (during) during();
    ch.Send(*prom::NewConstMetric(desc_, prom::ValueType::Gauge, 1, {}));
  }
  std::function<void()> during;

 private:
  std::string name_;
  std::vector<std::string>* calls_;
  std::mutex* mu_;
  std::shared_ptr<const prom::Desc> desc_;
};

class RegistryTest : public ::testing::Test {
 protected:
  std::vector<std::string> Collect() {
    calls.clear();
    NullSink sink;
    reg->Collect(sink);
    // Each recorder sends exactly one sample, so the sink count must match the number of names
    // recorded.
    EXPECT_EQ(sink.sent, static_cast<int>(calls.size()));
    return calls;
  }
  int Described() {
    int n = 0;
    reg->Describe([&](std::shared_ptr<const prom::Desc>) { ++n; });
    return n;
  }

  std::unique_ptr<Registry> reg = NewRegistry();
  std::vector<std::string> calls;
  std::mutex mu;
  // All three share the fixture's call list and mutex, so the order across them is recorded in one
  // place.
  Recorder a{"a", &calls, &mu}, b{"b", &calls, &mu}, c{"c", &calls, &mu};
};

TEST_F(RegistryTest, EmptyRegistryCollectsAndDescribesNothing) {
  EXPECT_EQ(Collect(), std::vector<std::string>{});
  EXPECT_EQ(Described(), 0);
  EXPECT_TRUE(reg->GetMetrics().empty());
}

TEST_F(RegistryTest, CollectsInRegistrationOrderIncludingDuplicates) {
  reg->Register(&a);
  reg->Register(&b);
  reg->Register(&a);
  EXPECT_EQ(Collect(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(reg->GetMetrics(), (std::vector<Metric*>{&a, &b, &a}));
  EXPECT_EQ(Described(), 0) << "announces nothing even with collectors registered";
}

TEST_F(RegistryTest, RegistrationDuringCollectShowsOnlyInTheNextCollect) {
  reg->Register(&a);
  reg->Register(&b);
  auto snapshot = reg->GetMetrics();
  // Registering from inside a collector also proves that no lock is held while collectors run.
  a.during = [&] {
    reg->Register(&c);
    // The hook clears itself so c is registered only once across the two collects.
    a.during = nullptr;
  };
  EXPECT_EQ(Collect(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Collect(), (std::vector<std::string>{"a", "b", "c"}));
  // The snapshot taken before the registration still lists only a and b.
  EXPECT_EQ(snapshot, (std::vector<Metric*>{&a, &b}));
}

TEST_F(RegistryTest, ConcurrentRegisterAndCollect) {
  std::vector<Recorder> many;
  many.reserve(200);
  for (int i = 0; i < 200; ++i) many.emplace_back("m" + std::to_string(i), &calls, &mu);
  std::atomic<bool> done{false};
  std::jthread collector([&] {
    std::size_t last = 0;
    while (!done) {
      NullSink sink;
      reg->Collect(sink);
      // The list only grows, and never shows a torn entry.
      EXPECT_GE(static_cast<std::size_t>(sink.sent.load()), last);
      last = static_cast<std::size_t>(sink.sent.load());
    }
  });
  for (auto& m : many) reg->Register(&m);
  done = true;
  collector.join();
  EXPECT_EQ(reg->GetMetrics().size(), 200u);
}

TEST_F(RegistryTest, AcceptedUncheckedByTheMetricsLibraryEvenTwice) {
  reg->Register(&a);
  reg->Register(&b);
  prom::Registry library;
  // The registry describes no metrics, so the library has nothing to compare for clashes and
  // accepts it again.
  ASSERT_TRUE(library.Register(*reg).has_value());
  ASSERT_TRUE(library.Register(*reg).has_value()) << "an unchecked collector is never a duplicate";
  prom::Registry once;
  ASSERT_TRUE(once.Register(*reg).has_value());
  // Gathered from a registry holding it once: one family per recorder, in registration order.
  auto gathered = once.Gather();
  ASSERT_FALSE(gathered.error) << gathered.error->Text();
  EXPECT_EQ(prom::EncodeText(gathered.families),
            "# HELP sample_a h\n# TYPE sample_a gauge\nsample_a 1\n"
            "# HELP sample_b h\n# TYPE sample_b gauge\nsample_b 1\n");
}

TEST(ProcessRegistry, PackageRegisterAndRegisterPrometheusUseTheOneRegistry) {
  InitRegistry();
  InitRegistry();  // a second start-up call keeps the same registry
  Registry& process = ProcessRegistry();
  std::vector<std::string> calls;
  std::mutex mu;
  Recorder r{"process", &calls, &mu};
  // The package-level Register adds to the same registry that ProcessRegistry returns, and
  // RegisterPrometheus exposes that registry to a library registry.
  Register(&r);
  EXPECT_EQ(&ProcessRegistry(), &process);
  EXPECT_EQ(process.GetMetrics(), std::vector<Metric*>{&r});
  prom::Registry library;
  RegisterPrometheus(library);
  auto gathered = library.Gather();
  EXPECT_EQ(prom::EncodeText(gathered.families),
            "# HELP sample_process h\n# TYPE sample_process gauge\nsample_process 1\n");
}

}  // namespace
}  // namespace hullwatch::exporter
