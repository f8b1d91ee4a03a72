/*
 * Implements the DockerClient interface over platform::docker::Client: each operation builds an
 * Engine API path and query, sends a GET and turns the response into the interface's result. The
 * list body goes through DecodeContainerList; a statistics body is kept whole in a StatsReader,
 * with the operating system taken from the Server header. The blocking and asynchronous statistics
 * calls share the ID check, path, query, body cap and conversion, so both answer alike. The
 * failing client returns its stored error for every request.
 */
#include "metrics/docker_client.h"

#include <cctype>

#include "platform/docker/client.h"
#include "platform/text/ascii.h"

namespace hullwatch::metrics {
namespace {

// The daemon's operating system from its Server header, "Docker/20.10.24 (linux)" -> "linux".
std::string OSTypeFrom(std::string_view server) {
  // Searches from the last '(': in "Docker/20.10.24 (linux)" open is 16 and close 22, giving
  // substr(17, 5) = "linux"; no '(' or no closing ')' gives "".
  const auto open = server.rfind('(');
  if (open == std::string_view::npos) return "";
  const auto close = server.find(')', open);
  if (close == std::string_view::npos) return "";
  return std::string(server.substr(open + 1, close - open - 1));
}

platform::docker::Query ListQuery(const ContainerListOptions& options) {
  platform::docker::Query q;
  if (options.All) q.emplace_back("all", "1");
  if (options.Size) q.emplace_back("size", "1");
  if (!options.Since.empty()) q.emplace_back("since", options.Since);
  if (!options.Before.empty()) q.emplace_back("before", options.Before);
  // A positive Limit wins over Latest: Limit 3 with Latest gives limit=3; Latest alone sends
  // limit=1; otherwise no limit is sent.
  if (options.Limit > 0) {
    q.emplace_back("limit", std::to_string(options.Limit));
  } else if (options.Latest) {
    q.emplace_back("limit", "1");
  }
  return q;
}

Error EmptyID() { return Error("invalid container name or ID: value is empty"); }

std::string StatsPath(std::string_view id) { return "/containers/" + std::string(id) + "/stats"; }

platform::docker::Query StatsQuery(bool stream) { return {{"stream", stream ? "1" : "0"}}; }

StatsResult ToStatsResult(tl::expected<platform::docker::Response, Error> r) {
  // A transport error is passed on unchanged, before any header is read.
  if (!r) return tl::unexpected(std::move(r.error()));
  return StatsReader{std::move(r->body), OSTypeFrom(r->Header("Server"))};
}

class FailingDockerClient final : public DockerClient {
 public:
  explicit FailingDockerClient(Error err) : err_(std::move(err)) {}
  ContainerListResult ContainerList(const Context&, const ContainerListOptions&) override {
    // An empty list together with the error, so callers count no containers.
    return {{}, err_};
  }
  StatsResult ContainerStats(const Context&, std::string_view, bool) override {
    return tl::unexpected(err_);
  }

 private:
  const Error err_;
};

}  // namespace

NativeDockerClient::NativeDockerClient(std::unique_ptr<platform::docker::Client> client)
    : cli(std::move(client)) {}

NativeDockerClient::~NativeDockerClient() = default;

ContainerListResult NativeDockerClient::ContainerList(const Context& ctx,
                                                      const ContainerListOptions& options) {
  auto response = cli->Get("/containers/json", ListQuery(options), ctx);
  if (!response) return {{}, response.error()};
  return DecodeContainerList(response->body);
}

StatsResult NativeDockerClient::ContainerStats(const Context& ctx, std::string_view container_id,
                                               bool stream) {
  // An ID of only spaces trims to empty and fails here without any request being sent.
  const std::string_view id = platform::text::TrimSpace(container_id);
  if (id.empty()) return tl::unexpected(EmptyID());
  return ToStatsResult(cli->Get(StatsPath(id), StatsQuery(stream), ctx, kMaxStatsBodyBytes));
}

void NativeDockerClient::ContainerStatsAsync(const Context& ctx, std::string_view container_id,
                                             bool stream, StatsCallback done) {
  const std::string_view id = platform::text::TrimSpace(container_id);
  if (id.empty()) {
    done(tl::unexpected(EmptyID()));
    return;
  }
  // The path string is built before the call, so the trimmed view is not needed once GetAsync has
  // it.
  cli->GetAsync(StatsPath(id), StatsQuery(stream), ctx, kMaxStatsBodyBytes,
                [done = std::move(done)](tl::expected<platform::docker::Response, Error> r) {
                  done(ToStatsResult(std::move(r)));
                });
}

std::string NativeDockerClient::DaemonAddress() const {
  const std::string& raw = cli->DaemonHost().raw;
  // An empty configured host reads as the library's default host.
  return raw.empty() ? std::string(platform::docker::kDefaultHost) : raw;
}

std::string NativeDockerClient::APIVersion() const { return cli->NegotiatedVersion(); }

tl::expected<std::unique_ptr<DockerClient>, Error> NewNativeDockerClient() {
  auto cli = platform::docker::Client::FromEnv(nullptr, "hullwatch");
  if (!cli) return tl::unexpected(cli.error());
  return std::make_unique<NativeDockerClient>(std::move(*cli));
}

std::unique_ptr<DockerClient> NewFailingDockerClient(Error err) {
  return std::make_unique<FailingDockerClient>(std::move(err));
}

}  // namespace hullwatch::metrics
