#include "metrics/docker_ps.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "exporter/scrape_record.h"
#include "metrics/cpu_history.h"
#include "metrics/plain_log.h"

namespace hullwatch::metrics {

namespace prom = platform::prom;
using platform::text::Sprintf;

namespace {

ContainerListOptions ListAll() {
  ContainerListOptions options;
  options.All = true;
  return options;
}

// What became of one container's statistics: a value or a plain-log line.
struct StatsOutcome {
  std::optional<double> value;
  std::string line;
  bool answered = false;  // decoded; value may still be empty (a first podman sample)
};

struct StatsRoutine {
  const char* fetch_failed;  // format with the short ID and the error
  const char* parse_failed;
  // From the full ID and the decoded answer; no value leaves the container out.
  std::optional<double> (*value)(const std::string& id, const StatsJSON&, CpuHistory*);
};

std::optional<double> MemoryUsage(const std::string&, const StatsJSON& stats, CpuHistory*) {
  return static_cast<double>(stats.MemoryStats.Usage);
}

std::optional<double> CPUPercent(const std::string& id, const StatsJSON& stats,
                                 CpuHistory* history) {
  if (history == nullptr) return calculateCPUPercent(stats);
  // Runs as the answer arrives, so this is when its sample was taken.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return history->Percent(id, stats, static_cast<uint64_t>(
                                         std::chrono::duration_cast<std::chrono::nanoseconds>(now)
                                             .count()));
}

constexpr StatsRoutine kCPU{"获取容器 %s 统计信息失败: %v", "解析容器 %s 统计信息失败: %v",
                            CPUPercent};
constexpr StatsRoutine kMemory{"获取容器 %s 内存统计失败: %v", "解析容器 %s 内存数据失败: %v",
                               MemoryUsage};

StatsOutcome Outcome(const StatsRoutine& routine, const std::string& id, CpuHistory* history,
                     StatsResult reader) {
  StatsOutcome out;
  try {
    if (!reader) {
      out.line = Sprintf(routine.fetch_failed, ShortID(id), reader.error());
      return out;
    }
    auto stats = DecodeStats(reader->Body);
    reader->Close();  // release the body now, not when the whole routine ends
    if (!stats) {
      out.line = Sprintf(routine.parse_failed, ShortID(id), stats.error());
      return out;
    }
    out.answered = true;
    out.value = routine.value(id, *stats, history);
  } catch (const std::exception& e) {
    out.line = Sprintf(routine.fetch_failed, ShortID(id), e.what());
  } catch (...) {
    out.line = Sprintf(routine.fetch_failed, ShortID(id), "unknown error");
  }
  return out;
}

// The outcomes of one routine's statistics requests, filled in by the completions (on the
// transport's thread) while the routine's own thread waits.
struct StatsBatch {
  explicit StatsBatch(std::size_t n) : outcomes(n) {}
  std::mutex mu;
  std::condition_variable cv;
  std::size_t in_flight = 0;
  std::vector<StatsOutcome> outcomes;
};

// Submits the statistics requests of every container, at most `max_in_flight` at once, and waits
// for all of them; the routine's thread is the only one that waits. Returns how many were
// submitted: once the scrape is abandoned no new request starts.
std::size_t FetchAll(DockerClient& client, const Context& ctx,
                     const std::vector<Container>& containers, const StatsRoutine& routine,
                     std::size_t max_in_flight, CpuHistory* history,
                     const std::shared_ptr<StatsBatch>& batch) {
  const std::size_t bound = std::max<std::size_t>(max_in_flight, 1);
  std::size_t submitted = 0;
  for (; submitted < containers.size(); ++submitted) {
    {
      std::unique_lock lock(batch->mu);
      batch->cv.wait(lock, [&] { return batch->in_flight < bound; });
      if (ctx.stop_requested()) break;
      ++batch->in_flight;
    }
    const std::size_t i = submitted;
    // The history outlives every scrape: it belongs to the collector, which lives for good.
    auto done = [batch, i, &routine, history, id = containers[i].ID](StatsResult r) {
      StatsOutcome out = Outcome(routine, id, history, std::move(r));
      {
        std::lock_guard lock(batch->mu);
        batch->outcomes[i] = std::move(out);
        --batch->in_flight;
      }
      batch->cv.notify_all();
    };
    try {
      client.ContainerStatsAsync(ctx, containers[i].ID, false, std::move(done));
    } catch (const std::exception& e) {
      // Nothing was started (the completion never runs): count it as a failed request.
      std::lock_guard lock(batch->mu);
      batch->outcomes[i].line = Sprintf(routine.fetch_failed, ShortID(containers[i].ID), e.what());
      --batch->in_flight;
    }
  }
  std::unique_lock lock(batch->mu);
  batch->cv.wait(lock, [&] { return batch->in_flight == 0; });
  return submitted;
}

std::vector<std::string> IDs(const std::vector<Container>& containers) {
  std::vector<std::string> ids;
  for (const Container& c : containers) ids.push_back(c.ID);
  return ids;
}

// Shared by the CPU and memory routines: a list error is not looked at; lines and samples come
// out in list order once every request has finished, so no two lines ever interleave.
void CollectStats(DockerClient& client, const baseMetrics& base, prom::Sink& ch,
                  const StatsRoutine& routine, std::size_t max_in_flight,
                  CpuHistory* history = nullptr) {
  Context ctx = ch.Done();
  ContainerListResult list = client.ContainerList(ctx, ListAll());
  exporter::ReportOutcome(ch, exporter::Request::List, !list.Err);
  if (history != nullptr && !list.Err) history->Retain(IDs(list.Containers));
  auto batch = std::make_shared<StatsBatch>(list.Containers.size());
  const std::size_t submitted =
      FetchAll(client, ctx, list.Containers, routine, max_in_flight, history, batch);
  for (std::size_t i = 0; i < submitted; ++i) {
    const Container& c = list.Containers[i];
    const StatsOutcome& outcome = batch->outcomes[i];
    if (!outcome.line.empty() || outcome.answered) {
      exporter::ReportOutcome(ch, exporter::Request::Stats, outcome.answered);
    }
    if (!outcome.line.empty()) {
      PlainLog(outcome.line);
    } else if (outcome.value) {
      base.collect(ch, {TrimmedName(c), ShortID(c.ID)}, *outcome.value);
    }
  }
}

}  // namespace

std::string ShortID(std::string_view id) { return std::string(id.substr(0, 12)); }

std::string FullName(const Container& c) { return c.Names.empty() ? "" : c.Names.front(); }

std::string TrimmedName(const Container& c) {
  std::string name = FullName(c);
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

double calculateCPUPercent(const StatsJSON& stats) {
  const CPUStats& cur = stats.CPUStats;
  const CPUStats& pre = stats.PreCPUStats;
  // Compared before subtracting: unsigned deltas that went backwards would wrap to ~1.8e19.
  if (cur.CPUUsage.TotalUsage <= pre.CPUUsage.TotalUsage || cur.SystemUsage <= pre.SystemUsage) {
    return 0;
  }
  double cpu_delta = static_cast<double>(cur.CPUUsage.TotalUsage - pre.CPUUsage.TotalUsage);
  double system_delta = static_cast<double>(cur.SystemUsage - pre.SystemUsage);
  // cgroup v2 reports no per-CPU list, only online_cpus.
  double cpus = cur.OnlineCPUs != 0 ? static_cast<double>(cur.OnlineCPUs)
                                    : static_cast<double>(cur.CPUUsage.PercpuUsage.size());
  return ((cpu_delta / system_delta) * 100.0) * cpus;
}

DockerContainer::DockerContainer(std::unique_ptr<baseMetrics> base, DockerClient& client,
                                 std::size_t max_in_flight)
    : base(std::move(base)),
      client(client),
      max_in_flight(max_in_flight),
      cpu_history(std::make_unique<CpuHistory>()) {}

DockerContainer::~DockerContainer() = default;

void DockerContainer::Describe(
    const std::function<void(std::shared_ptr<const prom::Desc>)>& ch) const {
  ch(base->Desc());
}

void DockerContainer::Collect(prom::Sink& ch) {
  const std::string text = base->Desc()->String();
  auto has = [&](std::string_view name) { return text.find(name) != std::string::npos; };
  if (has("docker_container_up")) {
    collectContainerStatus(ch);
  } else if (has("docker_container_cpu_percent")) {
    collectDockerContainerCPUUsage(ch);
  } else if (has("docker_container_memory_bytes")) {
    collectDockerContainerMemoryUsage(ch);
  } else if (has("docker_running_containers")) {
    collectRunningContainers(ch);
  } else if (has("docker_total_count")) {
    collectTotalCount(ch);
  } else {
    PlainLogf("未匹配到指标名称: %s", text);
  }
}

void DockerContainer::collectContainerStatus(prom::Sink& ch) {
  ContainerListResult list = client.ContainerList(ch.Done(), ListAll());
  exporter::ReportOutcome(ch, exporter::Request::List, !list.Err);
  if (list.Err) {
    PlainLogf("Failed to list containers: %v", *list.Err);
    return;
  }
  for (const Container& c : list.Containers) {
    double up = c.State == "running" ? 1 : 0;
    base->collect(ch, {FullName(c), c.Image, c.State, ShortID(c.ID)}, up);
  }
}

void DockerContainer::collectDockerContainerCPUUsage(prom::Sink& ch) {
  CollectStats(client, *base, ch, kCPU, max_in_flight, cpu_history.get());
}

void DockerContainer::collectDockerContainerMemoryUsage(prom::Sink& ch) {
  CollectStats(client, *base, ch, kMemory, max_in_flight);
}

void DockerContainer::collectRunningContainers(prom::Sink& ch) {
  ContainerListResult list = client.ContainerList(ch.Done(), ListAll());
  exporter::ReportOutcome(ch, exporter::Request::List, !list.Err);
  auto running = std::count_if(list.Containers.begin(), list.Containers.end(),
                               [](const Container& c) { return c.State == "running"; });
  base->collect(ch, {}, static_cast<double>(running));
}

void DockerContainer::collectTotalCount(prom::Sink& ch) {
  ContainerListResult list = client.ContainerList(ch.Done(), ListAll());
  exporter::ReportOutcome(ch, exporter::Request::List, !list.Err);
  base->collect(ch, {}, static_cast<double>(list.Containers.size()));
}

std::unique_ptr<DockerContainer> NewDockerContainer(std::string name, std::string help,
                                                    std::vector<std::string> labels,
                                                    DockerClient& client,
                                                    std::size_t max_in_flight) {
  auto desc =
      std::make_shared<const prom::Desc>(std::move(name), std::move(help), std::move(labels));
  return std::make_unique<DockerContainer>(NewMetrics(std::move(desc)), client, max_in_flight);
}

std::vector<std::unique_ptr<DockerContainer>> NewContainerCollectors(DockerClient& client,
                                                                     std::size_t max_in_flight) {
  struct Family {
    const char* name;
    const char* help;
    std::vector<std::string> labels;
  };
  const Family families[] = {
      {"docker_container_up",
       "Whether the Docker container is running (1) or not (0)",
       {"name", "image", "state", "id"}},
      {"docker_container_cpu_percent", "CPU usage percentage of the container", {"name", "id"}},
      {"docker_container_memory_bytes", "Memory usage in bytes", {"name", "id"}},
      {"docker_running_containers", "Number of running containers", {}},
      {"docker_total_count", "Total number of containers", {}},
  };
  std::vector<std::unique_ptr<DockerContainer>> out;
  for (const Family& f : families) {
    out.push_back(NewDockerContainer(f.name, f.help, f.labels, client, max_in_flight));
  }
  return out;
}

}  // namespace hullwatch::metrics
