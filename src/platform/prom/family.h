#pragma once
// Plain data of gathered metric families, as the encoders take them.

#include <string>
#include <vector>

#include "platform/prom/metric.h"

namespace hullwatch::platform::prom {

struct Sample {
  std::vector<LabelPair> labels;  // sorted by name
  double value = 0;
};

struct MetricFamily {
  std::string name, help;
  ValueType type = ValueType::Untyped;
  std::vector<Sample> samples;
};

}  // namespace hullwatch::platform::prom
