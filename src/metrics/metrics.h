#pragma once
// baseMetrics: one metric descriptor and the building and sending of its constant gauge samples.
// Immutable after construction; safe for concurrent use.

#include <memory>
#include <string>
#include <vector>

#include "platform/prom/collector.h"
#include "platform/prom/desc.h"
#include "platform/prom/metric.h"

namespace hullwatch::metrics {

class baseMetrics {  // NOLINT(readability-identifier-naming): the system's own name
 public:
  explicit baseMetrics(std::shared_ptr<const platform::prom::Desc> desc);
  baseMetrics(const baseMetrics&) = delete;
  baseMetrics& operator=(const baseMetrics&) = delete;

  const std::shared_ptr<const platform::prom::Desc>& Desc() const { return desc; }

  // Builds a constant gauge from desc, the label values in declared order and `value`, and sends
  // it. A sample the metrics library refuses to build (say, a label value that is not UTF-8, or
  // an invalid descriptor) is left out; the other samples are unaffected.
  void collect(platform::prom::Sink& ch, std::vector<std::string> label_values, double value) const;

 private:
  std::shared_ptr<const platform::prom::Desc> desc;
};

std::unique_ptr<baseMetrics> NewMetrics(std::shared_ptr<const platform::prom::Desc> desc);

}  // namespace hullwatch::metrics
