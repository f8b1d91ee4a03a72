#pragma once
// Sink and Collector: how samples travel from a collector to whoever gathers them.

#include <functional>
#include <memory>
#include <stop_token>

#include "platform/prom/desc.h"
#include "platform/prom/metric.h"

namespace hullwatch::platform::prom {

// The sample channel of one gathering. Send is thread-safe: collectors may send from worker
// threads, as long as they have all returned before Collect returns.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Send(Metric metric) = 0;
  // Requested when whoever asked for the samples has gone away (the scraper closed its
  // connection); a collector may then stop early.
  virtual std::stop_token Done() const = 0;
};

// A source of samples. Implementations must tolerate concurrent calls (concurrent scrapes).
class Collector {
 public:
  virtual ~Collector() = default;
  // Announces the descriptors this collector may send. Announcing none makes it unchecked.
  virtual void Describe(const std::function<void(std::shared_ptr<const Desc>)>& send) = 0;
  virtual void Collect(Sink& sink) = 0;
};

}  // namespace hullwatch::platform::prom
