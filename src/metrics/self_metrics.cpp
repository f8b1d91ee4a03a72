/*
 * Builds the exporter's own samples on each Collect: the descriptors are made once in the
 * constructor, and each call turns current values into constant samples sent to the sink. When the
 * sink carries a scrape record, it first sends up, duration and the two failed-request counters.
 * In every case it then sends the build-info sample and the process figures read fresh from
 * proc_root. A figure that could not be read is left out rather than sent as zero.
 */
#include "metrics/self_metrics.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "metrics/process_stats.h"
#include "platform/prom/metric.h"
#include "platform/text/url.h"

namespace hullwatch::metrics {

namespace prom = platform::prom;

namespace {

// Label names given here must be matched, in the same order, by the label values Send passes for
// this descriptor.
std::shared_ptr<const prom::Desc> Make(std::string name, std::string help,
                                       std::vector<std::string> labels = {}) {
  return std::make_shared<const prom::Desc>(std::move(name), std::move(help), std::move(labels));
}

void Send(prom::Sink& ch, const std::shared_ptr<const prom::Desc>& desc, prom::ValueType type,
          double value, std::vector<std::string> labels = {}) {
  auto sample = prom::NewConstMetric(desc, type, value, std::move(labels));
  // When NewConstMetric yields nothing, the sample is dropped, so one unusable value never stops
  // the rest of Collect.
  if (sample) ch.Send(std::move(*sample));
}

void SendGauge(prom::Sink& ch, const std::shared_ptr<const prom::Desc>& desc,
               const std::optional<double>& value) {
  // An absent figure sends no sample at all, so a missing /proc source never shows up as 0.
  if (value) Send(ch, desc, prom::ValueType::Gauge, *value);
}

}  // namespace

SelfMetrics::SelfMetrics(const DockerClient& client, SelfMetricsOptions options)
    : client_(client),
      options_(std::move(options)),
      up_(Make("hullwatch_docker_up",
               "Whether every container list request of this scrape got an answer from the "
               "Docker daemon (1) or not (0)")),
      duration_(Make("hullwatch_scrape_duration_seconds",
                     "Time this scrape spent collecting from the Docker daemon, in seconds")),
      failed_(Make("hullwatch_docker_requests_failed_total",
                   "Docker daemon requests that failed since start, by request", {"request"})),
      build_(Make("hullwatch_build_info",
                  "Version of hullwatch, the Docker daemon address and the API version in use; "
                  "always 1",
                  {"version", "docker_host", "api_version"})),
      cpu_(Make("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.")),
      resident_(Make("process_resident_memory_bytes", "Resident memory size in bytes.")),
      virtual_(Make("process_virtual_memory_bytes", "Virtual memory size in bytes.")),
      open_fds_(Make("process_open_fds", "Number of open file descriptors.")),
      max_fds_(Make("process_max_fds", "Maximum number of open file descriptors.")),
      start_time_(Make("process_start_time_seconds",
                       "Start time of the process since unix epoch in seconds.")) {}

void SelfMetrics::Collect(prom::Sink& ch) {
  if (const exporter::ScrapeRecord* record = exporter::RecordOf(ch)) {
    // Measured up to this moment, so the duration covers the container collectors that ran before
    // this one; for example, a start at t and now at t+0.25 s gives 0.25.
    const std::chrono::duration<double> took = options_.now() - record->Started();
    // Reports 0 as soon as any list request of this scrape went unanswered, even if the others
    // succeeded.
    Send(ch, up_, prom::ValueType::Gauge, record->AllListsAnswered() ? 1 : 0);
    Send(ch, duration_, prom::ValueType::Gauge, took.count());
    const exporter::RequestTotals& totals = record->Totals();
    // The totals accumulate since start and are only read here to be reported, so relaxed loads
    // are enough; both series share one descriptor and differ only in the "request" label.
    Send(ch, failed_, prom::ValueType::Counter,
         static_cast<double>(totals.list_failed.load(std::memory_order_relaxed)), {"list"});
    Send(ch, failed_, prom::ValueType::Counter,
         static_cast<double>(totals.stats_failed.load(std::memory_order_relaxed)), {"stats"});
  }
  std::string address = client_.DaemonAddress();
  // An empty address means the client could not be created, so the configured value is shown
  // instead; either way it is redacted before becoming a label value.
  if (address.empty()) address = options_.configured_address;
  Send(ch, build_, prom::ValueType::Gauge, 1,
       {options_.version, platform::text::Redacted(address), client_.APIVersion()});

  const ProcessStats ps = ReadProcessStats(options_.proc_root);
  // CPU time only grows, so it is sent as a counter; the other process figures are gauges.
  if (ps.cpu_seconds) Send(ch, cpu_, prom::ValueType::Counter, *ps.cpu_seconds);
  SendGauge(ch, resident_, ps.resident_bytes);
  SendGauge(ch, virtual_, ps.virtual_bytes);
  SendGauge(ch, open_fds_, ps.open_fds);
  SendGauge(ch, max_fds_, ps.max_fds);
  SendGauge(ch, start_time_, ps.start_time);
}

}  // namespace hullwatch::metrics
