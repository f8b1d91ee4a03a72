#pragma once
// The record of one scrape: when it started and how its daemon requests went. The collector
// registry wraps the sample channel of each gather in a ScrapeSink carrying a fresh record, so
// concurrent scrapes never share one. Thread-safe: collectors may report from worker threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "platform/prom/collector.h"

namespace hullwatch::exporter {

// The daemon requests whose outcomes are counted.
enum class Request { List, Stats };

// Failed daemon requests since start, by kind; shared by every scrape. Thread-safe.
struct RequestTotals {
  std::atomic<std::uint64_t> list_failed{0};
  std::atomic<std::uint64_t> stats_failed{0};
};

class ScrapeRecord {
 public:
  using Clock = std::chrono::steady_clock;

  ScrapeRecord(Clock::time_point started, RequestTotals& totals)
      : started_(started), totals_(totals) {}
  ScrapeRecord(const ScrapeRecord&) = delete;
  ScrapeRecord& operator=(const ScrapeRecord&) = delete;

  void Report(Request request, bool ok) {
    if (ok) return;
    auto& failed = request == Request::List ? lists_failed_ : stats_failed_;
    auto& total = request == Request::List ? totals_.list_failed : totals_.stats_failed;
    failed.fetch_add(1, std::memory_order_relaxed);
    total.fetch_add(1, std::memory_order_relaxed);
  }

  // Whether every list request of this scrape got a usable answer (true when none was made).
  bool AllListsAnswered() const { return lists_failed_.load(std::memory_order_relaxed) == 0; }
  std::uint64_t StatsFailed() const { return stats_failed_.load(std::memory_order_relaxed); }
  Clock::time_point Started() const { return started_; }
  const RequestTotals& Totals() const { return totals_; }

 private:
  const Clock::time_point started_;
  RequestTotals& totals_;
  std::atomic<std::uint64_t> lists_failed_{0};
  std::atomic<std::uint64_t> stats_failed_{0};
};

// The sample channel of one gather with that gather's record. Sends pass straight through.
class ScrapeSink final : public platform::prom::Sink {
 public:
  ScrapeSink(platform::prom::Sink& inner, ScrapeRecord& record) : inner_(inner), record_(record) {}
  void Send(platform::prom::Metric metric) override { inner_.Send(std::move(metric)); }
  std::stop_token Done() const override { return inner_.Done(); }
  ScrapeRecord& Record() const { return record_; }

 private:
  platform::prom::Sink& inner_;
  ScrapeRecord& record_;
};

// The record of the scrape `ch` belongs to; null when `ch` did not come from the registry (a
// collector called on its own, as in tests).
inline ScrapeRecord* RecordOf(platform::prom::Sink& ch) {
  auto* sink = dynamic_cast<ScrapeSink*>(&ch);
  return sink != nullptr ? &sink->Record() : nullptr;
}

// What a collector calls after each daemon request. A request that failed because the scraper
// went away (and cancelled it) is no failure of the daemon and is not counted.
inline void ReportOutcome(platform::prom::Sink& ch, Request request, bool ok) {
  if (!ok && ch.Done().stop_requested()) return;
  if (ScrapeRecord* record = RecordOf(ch)) record->Report(request, ok);
}

}  // namespace hullwatch::exporter
