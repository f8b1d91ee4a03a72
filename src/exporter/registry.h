#pragma once
// The collector registry: the process-wide, ordered list of container collectors, registered as one
// single collector (announcing no descriptors) in the metrics library's registry. Thread-safe.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "exporter/scrape_record.h"
#include "platform/prom/collector.h"
#include "platform/prom/registry.h"

namespace hullwatch::exporter {

// One collector held by the registry. Collect may run for several scrapes at the same time.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(platform::prom::Sink& ch) = 0;
};

// Thread-safe: mu guards the list only while registering or copying it; no collector runs under it.
class Registry final : public platform::prom::Collector {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Appends at the end; checks nothing (no duplicate test, no null test).
  void Register(Metric* metric);
  // The references as they stand now, in registration order.
  std::vector<Metric*> GetMetrics() const;

  // Announces nothing, so the metrics library never compares this collector with others.
  void Describe(
      const std::function<void(std::shared_ptr<const platform::prom::Desc>)>& ch) override;
  // Calls each collector of a snapshot in registration order, one after another, on this thread,
  // over a ScrapeSink that carries this gather's own ScrapeRecord.
  void Collect(platform::prom::Sink& ch) override;

  // Failed daemon requests reported by every gather since start.
  const RequestTotals& Totals() const { return totals_; }

 private:
  std::vector<Metric*> metrics_;
  RequestTotals totals_;
  mutable std::shared_mutex mu_;
};

std::unique_ptr<Registry> NewRegistry();

// Start-up step of this package: creates the process-wide registry (idempotent).
void InitRegistry();
// The process-wide registry; InitRegistry must have run.
Registry& ProcessRegistry();
// Registers in the process-wide registry.
void Register(Metric* metric);
// Registers the process-wide registry in `reg`; on refusal writes the error text to stderr and
// exits with status 1.
void RegisterPrometheus(platform::prom::Registry& reg);

}  // namespace hullwatch::exporter
