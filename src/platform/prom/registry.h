#pragma once
// Registry: the collectors of one exposition and the gathering of their samples. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "platform/prom/collector.h"
#include "platform/prom/family.h"

namespace hullwatch::platform::prom {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Borrows `collector`, which must outlive the registry. A collector that describes nothing is
  // accepted unchecked: it is never compared with others and never refused as a duplicate.
  // Others are refused on an invalid or clashing descriptor, or when the same set of
  // descriptors is already registered ("duplicate metrics collector registration attempted").
  tl::expected<void, Error> Register(Collector& collector);

  struct GatherResult {
    std::vector<MetricFamily> families;
    std::optional<Error> error;
  };
  // Collects from every collector, in registration order, on the calling thread. Families come
  // out ordered by name, samples by their label values (label by label, in label-name order);
  // empty families are left out. Every inconsistency (a duplicate series, a different help or
  // type for one name, a sample of a checked collector with an unannounced descriptor) is
  // reported: one alone as itself, several as "N error(s) occurred:\n* ...\n* ...". The
  // families gathered so far are returned either way. When `done` is requested, gathering
  // stops after the running collector and the result is incomplete.
  GatherResult Gather(std::stop_token done = {});

 private:
  struct Entry {
    Collector* collector;
    bool checked;
  };
  std::mutex mu_;
  std::vector<Entry> collectors_;
  std::set<std::string> desc_ids_;               // of checked collectors
  std::map<std::string, std::string> dim_keys_;  // name -> help and label names
  std::set<std::string> collector_ids_;
};

}  // namespace hullwatch::platform::prom
