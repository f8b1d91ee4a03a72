#pragma once
// A hand-written DockerClient for the collector tests: a fixed list, one scripted answer per
// container, a record of the calls, and hooks to hold requests so that their overlap shows.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/docker_client.h"
#include "platform/prom/collector.h"
#include "platform/text/go_format.h"

namespace hullwatch::metrics::testing {

class FakeClient final : public DockerClient {
 public:
  std::vector<Container> containers;
  std::optional<Error> list_error;
  // Statistics answer per full ID: a body, or an error. Unknown IDs fail like the daemon does.
  std::map<std::string, tl::expected<std::string, Error>> stats;
  // Called inside each statistics request before it answers (may block).
  std::function<void(std::string_view id, const Context& ctx)> on_stats;

  ContainerListResult ContainerList(const Context&, const ContainerListOptions& options) override {
    std::lock_guard lock(mu_);
    ++list_calls_;
    all_flags_.push_back(options.All);
    ContainerListResult r;
    r.Err = list_error;
    if (!list_error) r.Containers = containers;
    return r;
  }

  StatsResult ContainerStats(const Context& ctx, std::string_view id, bool stream) override {
    {
      std::lock_guard lock(mu_);
      stats_calls_.emplace_back(id);
      stream_flags_.push_back(stream);
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    }
    cv_.notify_all();
    if (on_stats) on_stats(id, ctx);
    {
      std::lock_guard lock(mu_);
      --in_flight_;
      ++finished_;
    }
    cv_.notify_all();
    auto it = stats.find(std::string(id));
    if (it == stats.end()) {
      return tl::unexpected(
          Error("Error response from daemon: No such container: " + std::string(id)));
    }
    if (!it->second) return tl::unexpected(it->second.error());
    return StatsReader{*it->second, "linux"};
  }

  // Answers on a thread of its own, as the native client answers on the transport's thread, so
  // that requests overlap and a completion arrives while the routine waits.
  void ContainerStatsAsync(const Context& ctx, std::string_view id, bool stream,
                           StatsCallback done) override {
    std::lock_guard lock(threads_mu_);
    threads_.emplace_back([this, ctx, id = std::string(id), stream, done = std::move(done)] {
      done(ContainerStats(ctx, id, stream));
    });
  }

  // Blocks until `n` requests are in flight at once (or every unfinished one of `total`, for the
  // last stragglers), or a few seconds passed: then it returns false, so a broken overlap fails
  // the test instead of hanging it.
  bool WaitInFlight(int n, int total) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return in_flight_ >= std::min(n, total - finished_); });
  }
  bool WaitFinished(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return finished_ >= n; });
  }

  int ListCalls() const {
    std::lock_guard lock(mu_);
    return list_calls_;
  }
  std::vector<std::string> StatsCalls() const {
    std::lock_guard lock(mu_);
    return stats_calls_;
  }
  std::vector<bool> StreamFlags() const {
    std::lock_guard lock(mu_);
    return stream_flags_;
  }
  std::vector<bool> AllFlags() const {
    std::lock_guard lock(mu_);
    return all_flags_;
  }
  int MaxInFlight() const {
    std::lock_guard lock(mu_);
    return max_in_flight_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int list_calls_ = 0, in_flight_ = 0, max_in_flight_ = 0, finished_ = 0;
  std::vector<std::string> stats_calls_;
  std::vector<bool> stream_flags_, all_flags_;
  std::mutex threads_mu_;
  std::vector<std::jthread> threads_;  // last: joined before the members they read go away
};

// Collects samples; Done() is the test's own stop source.
class MemorySink final : public platform::prom::Sink {
 public:
  void Send(platform::prom::Metric metric) override {
    std::lock_guard lock(mu_);
    metrics_.push_back(std::move(metric));
  }
  std::stop_token Done() const override { return stop.get_token(); }

  // One line per sample: name{a="x",b="y"} value, in the order sent.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& m : metrics_) {
      std::string line = m.GetDesc().FqName();
      if (!m.Labels().empty()) {
        line += "{";
        for (std::size_t i = 0; i < m.Labels().size(); ++i) {
          if (i > 0) line += ",";
          line += m.Labels()[i].name + "=\"" + m.Labels()[i].value + "\"";
        }
        line += "}";
      }
      line += " " + platform::text::FormatFloat(m.Value());
      out.push_back(line);
    }
    return out;
  }

  std::stop_source stop;

 private:
  mutable std::mutex mu_;
  std::vector<platform::prom::Metric> metrics_;
};

}  // namespace hullwatch::metrics::testing
