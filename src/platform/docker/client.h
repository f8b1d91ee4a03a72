#pragma once
// A Docker Engine API client: the daemon address and TLS set-up from the DOCKER_* variables,
// API version negotiation, and GET requests whose failures carry the texts users know. Thread-safe:
// one client serves any number of concurrent requests.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/docker/host.h"
#include "platform/docker/proxy.h"
#include "platform/docker/tls.h"
#include "platform/docker/transport.h"
#include "platform/text/error.h"

namespace hullwatch::platform::docker {

// The newest API version this client speaks; negotiation never goes above it.
inline constexpr std::string_view kDefaultVersion = "1.48";
// What a daemon that sends an empty "Api-Version" speaks.
inline constexpr std::string_view kFallbackVersion = "1.24";

struct Response {
  long status = 0;
  Headers headers;
  std::string body;
  // The first value of a header, case-insensitively; "" when absent.
  std::string Header(std::string_view name) const;
};

struct ClientOptions {
  std::string host;         // DOCKER_HOST value ("" = the default socket)
  std::string api_version;  // pinned version ("" = negotiate)
  std::string cert_path;    // DOCKER_CERT_PATH ("" = plain HTTP)
  ProxyEnv proxy;           // used for tcp addresses only
  std::string user_agent;   // "" sends none
};

class Client {
 public:
  // Reads DOCKER_HOST, DOCKER_API_VERSION, DOCKER_CERT_PATH and the proxy variables through
  // `getenv` (the process environment when null). With DOCKER_CERT_PATH set the daemon's
  // certificate is always verified (against ca.pem when it exists, else the system's trust
  // store), whatever DOCKER_TLS_VERIFY says.
  static tl::expected<std::unique_ptr<Client>, Error> FromEnv(const Getenv& getenv = nullptr,
                                                              std::string user_agent = "");
  static tl::expected<std::unique_ptr<Client>, Error> New(ClientOptions options);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET <base path>/v<version><path>?<query>. Statuses outside 200-399 become the error
  // "Error response from daemon: <message>"; transport failures "Cannot connect to the Docker
  // daemon at <host>. Is the docker daemon running?", "permission denied while trying to
  // connect to the Docker daemon socket at <host>: <cause>" or "error during connect: <cause>".
  // When `cancel` is requested the request is abandoned at once. A body over `max_body` fails
  // the request.
  tl::expected<Response, Error> Get(std::string_view path, const Query& query,
                                    std::stop_token cancel, std::size_t max_body = kMaxBodyBytes);

  // Get without waiting: `done` runs once on the transport's thread (see Transport::Completion).
  // Only a version negotiation still to be done (one ping) happens on the calling thread.
  using ResponseCallback = std::function<void(tl::expected<Response, Error>)>;
  void GetAsync(std::string_view path, const Query& query, std::stop_token cancel,
                std::size_t max_body, ResponseCallback done);

  // The version requests use now (negotiating first when it has not succeeded yet).
  std::string Version(std::stop_token cancel);
  const Host& DaemonHost() const { return host_; }
  // The version requests use, without negotiating: "" until negotiation has succeeded (a pinned
  // version at once).
  std::string NegotiatedVersion() const {
    return negotiated_.load(std::memory_order_acquire) ? version_ : std::string();
  }

 private:
  explicit Client(ClientOptions options, Host host, std::optional<TlsMaterial> tls);

  struct Attempt;
  // The request target behind the version prefix (negotiating first when still to be done).
  std::string Target(std::string_view path, const Query& query, std::stop_token cancel);
  TransferRequest Request(const std::string& method, const std::string& path_and_query) const;
  // The URL as error texts show it (a unix socket's path escaped into the authority).
  std::string ShownURL(const std::string& path_and_query) const;
  Attempt Send(const std::string& method, const std::string& path_and_query,
               std::stop_token cancel);
  std::string NegotiateOnce(std::stop_token cancel);
  Error TransportError(const std::string& method, const std::string& url,
                       const TransferResult& r) const;
  tl::expected<Response, Error> ToResponse(const std::string& url, TransferResult r) const;

  const ClientOptions options_;
  const Host host_;
  const std::optional<TlsMaterial> tls_;
  const std::string scheme_;     // "http" or "https"
  const std::string authority_;  // what follows "scheme://" in request URLs
  const std::string proxy_;      // chosen once: the address never changes

  // One ping at a time; once one succeeds, requests read version_ without the lock.
  std::mutex negotiate_mu_;
  std::condition_variable_any negotiate_cv_;
  bool negotiating_ = false;
  std::atomic<bool> negotiated_{false};
  std::string version_;  // changed only under negotiate_mu_ while negotiated_ is false

  Transport transport_;  // last: stopped before the TLS material it borrows goes away
};

// Whether `v` has the form of an API version: digits, a point, digits.
bool IsAPIVersion(std::string_view v);

// Compares dotted versions numerically ("1.9" < "1.41"); -1, 0 or 1.
int CompareVersions(std::string_view a, std::string_view b);

// The daemon's error message from an error answer: the JSON "message", else the trimmed body,
// else the status text.
std::string DaemonMessage(const Response& response);

}  // namespace hullwatch::platform::docker
