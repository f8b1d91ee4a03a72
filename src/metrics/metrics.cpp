/*
 * Holds one shared descriptor per baseMetrics and turns each list of label values with a number
 * into a constant gauge sample sent to the caller's sink.
 */
#include "metrics/metrics.h"

#include <utility>

namespace hullwatch::metrics {

namespace prom = platform::prom;

baseMetrics::baseMetrics(std::shared_ptr<const prom::Desc> desc) : desc(std::move(desc)) {}

void baseMetrics::collect(prom::Sink& ch, std::vector<std::string> label_values,
                          double value) const {
  auto sample = prom::NewConstMetric(desc, prom::ValueType::Gauge, value, std::move(label_values));
  // A sample the library refuses is dropped here without any log line or error, and the sink never
  // sees it.
  if (!sample) return;
  ch.Send(std::move(*sample));
}

std::unique_ptr<baseMetrics> NewMetrics(std::shared_ptr<const prom::Desc> desc) {
  return std::make_unique<baseMetrics>(std::move(desc));
}

}  // namespace hullwatch::metrics
