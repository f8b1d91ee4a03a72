#pragma once
// HTTP transfers to the daemon over libcurl: one multi handle driven by its own thread, so any
// number of requests can be in flight together while sharing one connection cache, and no thread
// waits for a request that has not finished. Thread-safe: Submit() and Perform() may be called
// from any number of threads at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/docker/tls.h"

namespace hullwatch::platform::docker {

inline constexpr long kMaxIdleConnections = 6;
inline constexpr long kIdleConnectionSeconds = 30;
inline constexpr long kConnectTimeoutMs = 10'000;
// A body larger than this is refused rather than held in memory, unless the request sets its own.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;
// Connections open at once never exceed this, nor half the soft descriptor limit at start;
// requests beyond them wait in the transport's queue. A thousand containers fit in one round,
// and a burst of scrapes cannot overflow a daemon's listen backlog (often 1024 or 4096).
inline constexpr long kMaxConnections = 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct TransferRequest {
  std::string method = "GET";  // "GET" or "HEAD"
  std::string url;
  std::string unix_socket;  // empty: connect to the URL's host
  std::string proxy;        // "" goes direct
  bool accept_gzip = false;
  const TlsMaterial* tls = nullptr;  // borrowed; must outlive the Transport
  std::string user_agent;            // "" sends none
  std::size_t max_body = kMaxBodyBytes;
};

struct TransferResult {
  bool cancelled = false;  // the caller's stop_token fired first
  int curl_code = 0;       // 0: an answer arrived
  int os_errno = 0;        // CURLINFO_OS_ERRNO
  std::string error;       // curl's description when curl_code != 0
  long status = 0;
  Headers headers;  // of the final answer, in order
  std::string body;
};

class Transport {
 public:
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Runs on the transport's thread once the transfer has ended: answered, failed, or cancelled
  // (`cancel` was requested: the transfer is abandoned at once and its connection closed). Called
  // exactly once; it must not block, and what it throws is dropped.
  using Completion = std::function<void(TransferResult)>;

  // Starts the transfer and returns at once.
  void Submit(const TransferRequest& request, std::stop_token cancel, Completion done);

  // Submit, then wait for the result on the calling thread.
  TransferResult Perform(const TransferRequest& request, std::stop_token cancel);

  // Connections the transport opens at once at most.
  long MaxConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hullwatch::platform::docker
