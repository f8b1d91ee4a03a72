/*
 * Keeps the process-wide list of collectors and gathers them. Collect copies the list under a
 * shared lock, then runs each collector outside the lock. Each collector writes to a sink that
 * carries a fresh per-gather ScrapeRecord tied to the shared totals. ProcessRegistry creates the
 * single instance on its first call.
 */
#include "exporter/registry.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace hullwatch::exporter {

void Registry::Register(Metric* metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(metric);
}

std::vector<Metric*> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Describe(const std::function<void(std::shared_ptr<const platform::prom::Desc>)>&) {}

void Registry::Collect(platform::prom::Sink& ch) {
  ScrapeRecord record(ScrapeRecord::Clock::now(), totals_);
  ScrapeSink scrape(ch, record);
  // Iterating a copy lets Register run while a scrape is collecting. Null entries, which Register
  // accepts, are skipped.
  for (Metric* metric : GetMetrics()) {
    if (metric != nullptr) metric->Collect(scrape);
  }
}

std::unique_ptr<Registry> NewRegistry() { return std::make_unique<Registry>(); }

Registry& ProcessRegistry() {
  // Leaked on purpose: scrapes may still be collecting while the process ends.
  static Registry* registry = new Registry;
  return *registry;
}

void InitRegistry() { ProcessRegistry(); }

void Register(Metric* metric) { ProcessRegistry().Register(metric); }

void RegisterPrometheus(platform::prom::Registry& reg) {
  auto registered = reg.Register(ProcessRegistry());
  if (!registered) {
    std::string line = registered.error().Text() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::exit(1);
  }
}

}  // namespace hullwatch::exporter
