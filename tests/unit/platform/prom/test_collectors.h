#pragma once
// Small collectors and helpers shared by the prom tests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/prom/collector.h"
#include "platform/prom/metric.h"

namespace hullwatch::platform::prom::testing {

inline std::shared_ptr<const Desc> MakeDesc(std::string name, std::string help,
                                            std::vector<std::string> labels = {}) {
  return std::make_shared<const Desc>(std::move(name), std::move(help), std::move(labels));
}

inline Metric Gauge(const std::shared_ptr<const Desc>& desc, double value,
                    std::vector<std::string> label_values = {}) {
  auto m = NewConstMetric(desc, ValueType::Gauge, value, std::move(label_values));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text());
  return *m;
}

// Sends a fixed list of samples; announces `announced` (none makes it unchecked).
class ListCollector : public Collector {
 public:
  explicit ListCollector(std::vector<Metric> metrics,
                         std::vector<std::shared_ptr<const Desc>> announced = {})
      : metrics_(std::move(metrics)), announced_(std::move(announced)) {}

  void Describe(const std::function<void(std::shared_ptr<const Desc>)>& send) override {
    for (const auto& d : announced_) send(d);
  }
  void Collect(Sink& sink) override {
    ++calls;
    for (const auto& m : metrics_) sink.Send(m);
  }

  int calls = 0;

 private:
  std::vector<Metric> metrics_;
  std::vector<std::shared_ptr<const Desc>> announced_;
};

// Runs a function as its Collect.
class FuncCollector : public Collector {
 public:
  explicit FuncCollector(std::function<void(Sink&)> fn) : fn_(std::move(fn)) {}
  void Describe(const std::function<void(std::shared_ptr<const Desc>)>&) override {}
  void Collect(Sink& sink) override { fn_(sink); }

 private:
  std::function<void(Sink&)> fn_;
};

}  // namespace hullwatch::platform::prom::testing
