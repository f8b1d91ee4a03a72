#pragma once
// The collectors' road to the Docker daemon: a narrow interface holding the two Engine API
// operations they use, its native implementation over platform::docker, and strict decoders for
// the answers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/text/error.h"

namespace hullwatch::platform::docker {
class Client;
}  // namespace hullwatch::platform::docker

namespace hullwatch::metrics {

// The background context is std::stop_token{} (never stops).
using Context = std::stop_token;

// Only `All` ever reaches the daemon in practice; no filters are ever used.
struct ContainerListOptions {
  bool All = false;
  bool Size = false;
  bool Latest = false;
  std::string Since{};
  std::string Before{};
  int Limit = 0;
};

// One container summary; only these four fields are used.
struct Container {
  std::string ID;  // JSON "Id"
  std::vector<std::string> Names;
  std::string Image;
  std::string State;
};

// The list *and* an error: a decoding error keeps what was decoded before and after it.
struct ContainerListResult {
  std::vector<Container> Containers;
  std::optional<Error> Err;
};

// The statistics body, already read; Close() releases it.
struct StatsReader {
  std::string Body;
  std::string OSType;  // from the Server header ("linux"); unused by the program
  void Close() { std::string().swap(Body); }
};

struct CPUUsage {
  uint64_t TotalUsage = 0;
  std::vector<uint64_t> PercpuUsage;
};
struct CPUStats {
  metrics::CPUUsage CPUUsage;
  uint64_t SystemUsage = 0;
  uint32_t OnlineCPUs = 0;
};
struct MemoryStats {
  uint64_t Usage = 0;
};
struct StatsJSON {
  metrics::CPUStats CPUStats;
  metrics::CPUStats PreCPUStats;
  metrics::MemoryStats MemoryStats;
};

// Decoding is pure and strict. A field of the wrong type is an error naming it, e.g.
// "json: cannot unmarshal string into Go struct field CPUUsage.cpu_stats.cpu_usage.total_usage
// of type uint64"; a missing field reads 0/empty; unknown fields are ignored; an empty body is
// "EOF"; garbage is "invalid character 'x' looking for beginning of value". After a type error
// decoding goes on, so the value holds everything else that could be decoded.
struct StatsDecodeResult {
  StatsJSON Stats;
  std::optional<Error> Err;
};
// The value with the first error, the decoded value included.
StatsDecodeResult DecodeStatsPartial(std::string_view body);
// The decoded value, or the first error.
tl::expected<StatsJSON, Error> DecodeStats(std::string_view body);
ContainerListResult DecodeContainerList(std::string_view body);

// A statistics body is a few KiB; one larger than this is refused, so that hundreds in flight
// stay small. A list body may be as large as the transport allows.
inline constexpr std::size_t kMaxStatsBodyBytes = 1u << 20;

using StatsResult = tl::expected<StatsReader, Error>;
using StatsCallback = std::function<void(StatsResult)>;

// The daemon's two operations; safe for concurrent use. A stop requested on the context abandons
// the request at once. ContainerStats returns the body whole, so `stream` = true (a body that
// never ends) is not for use.
class DockerClient {
 public:
  virtual ~DockerClient() = default;
  virtual ContainerListResult ContainerList(const Context& ctx,
                                            const ContainerListOptions& options) = 0;
  virtual StatsResult ContainerStats(const Context& ctx, std::string_view container_id,
                                     bool stream) = 0;
  // ContainerStats without waiting: `done` runs exactly once, on any thread (for the native
  // client, the transport's), and must not block. By default it runs at once on this thread.
  virtual void ContainerStatsAsync(const Context& ctx, std::string_view container_id, bool stream,
                                   StatsCallback done) {
    done(ContainerStats(ctx, container_id, stream));
  }

  // For the exporter's own metrics: the daemon address as configured, and the API version in
  // use ("" until negotiated). Never asks the daemon.
  virtual std::string DaemonAddress() const { return ""; }
  virtual std::string APIVersion() const { return ""; }
};

class NativeDockerClient final : public DockerClient {
 public:
  explicit NativeDockerClient(std::unique_ptr<platform::docker::Client> cli);
  ~NativeDockerClient() override;

  ContainerListResult ContainerList(const Context& ctx,
                                    const ContainerListOptions& options) override;
  StatsResult ContainerStats(const Context& ctx, std::string_view container_id,
                             bool stream) override;
  void ContainerStatsAsync(const Context& ctx, std::string_view container_id, bool stream,
                           StatsCallback done) override;
  std::string DaemonAddress() const override;
  std::string APIVersion() const override;

 private:
  std::unique_ptr<platform::docker::Client> cli;
};

// Reads DOCKER_HOST, DOCKER_API_VERSION, DOCKER_CERT_PATH (and the proxy variables) once;
// version negotiation is on unless DOCKER_API_VERSION pins a version. With DOCKER_CERT_PATH the
// daemon's certificate is always verified, whatever DOCKER_TLS_VERIFY says.
tl::expected<std::unique_ptr<DockerClient>, Error> NewNativeDockerClient();

// The adapter used when creation failed at start-up: every request fails with `err`.
std::unique_ptr<DockerClient> NewFailingDockerClient(Error err);

}  // namespace hullwatch::metrics
