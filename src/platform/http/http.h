#pragma once
// A small HTTP/1.1 server: header fields, the request record, the response writer, the route
// table with its path semantics, the standard answers, and a server with graceful shutdown.
// Headers and Request are plain values; ServeMux is read-only once serving starts and may then be
// used from any thread; Server's methods may be called from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "platform/text/error.h"
#include "platform/text/status_text.h"
#include "platform/text/url.h"

namespace hullwatch::platform::http {

using text::Error;

namespace internal {
class RequestParser;
}

// Header fields. Names compare case-insensitively; a name keeps the spelling it was first set with.
class Headers {
 public:
  void Set(std::string name, std::string value);  // replaces every field of that name
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  std::string_view Get(std::string_view name) const;  // first value or ""
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  // (name, value) pairs in insertion order.
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }
  void Clear() { fields_.clear(); }

 private:
  // The request parser appends in constant time (it keeps the first spellings itself): Add's
  // scan would make a header of many small fields cost quadratic time.
  friend class internal::RequestParser;

  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;     // as sent ("GET", "POST", ...)
  std::string target;     // raw request-target
  std::string path;       // URL path, percent-decoded
  std::string raw_query;  // after "?", still encoded
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers header;
  std::string body;
  std::string remote_addr;  // "ip:port"
  // Stop is requested when the client closes the connection (or the server is torn down) while
  // the handler still runs.
  std::stop_token done;
};

// The status and headers are sent with the first flushed body bytes or when the handler returns;
// the server adds Date, Content-Length (or chunked framing) and drops the body for HEAD.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  virtual void WriteHeader(int status) = 0;  // later calls are ignored
  // Fails once the client is gone, or when the status allows no body.
  virtual tl::expected<std::size_t, Error> Write(std::string_view data) = 0;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// The reason phrase of a status code ("Not Found"), or "" for an unknown code.
using text::StatusText;

// Plain-text error answer: Content-Type "text/plain; charset=utf-8", X-Content-Type-Options
// "nosniff", the status, and `text` followed by a line feed as the body.
void WriteError(ResponseWriter& w, std::string_view text, int code);

// 404 with the body "404 page not found\n".
void NotFound(ResponseWriter& w, const Request& r);

// Redirects to `url` with `code`; a short HTML body for GET. A relative `url` is resolved against
// the request path.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code);

// The canonical form of a URL path: rooted, no "." or ".." segments, no repeated slashes; a
// trailing slash is kept.
std::string CleanPath(std::string_view p);

// Percent-encodes a URL path the way it is written back into a Location header.
using text::EscapePath;

struct RouteOptions {
  bool blocking = false;  // the handler may block for long: run it off the I/O threads
};

// The route table. A pattern ending in "/" takes its whole subtree (the longest such pattern
// wins); any other pattern matches only itself; "/" takes every path no other pattern takes.
// Paths not in clean form are redirected (301) to their clean form before a route is chosen, and
// "/tree" is redirected to "/tree/" when only the latter is registered.
// Handle is for set-up; Match and ServeHTTP are safe to call concurrently afterwards.
class ServeMux {
 public:
  // The outcome of routing one request.
  struct Route {
    const Handler* handler = nullptr;  // the registered handler; null for a redirect or not found
    RouteOptions options;
    std::string pattern;   // the pattern chosen; "" when none
    std::string redirect;  // Location of a 301 answer; "" when not redirected
  };

  // Throws std::invalid_argument for an empty pattern, a pattern not starting with "/", an empty
  // handler, or a pattern registered twice.
  void Handle(std::string pattern, Handler handler, RouteOptions options = {});

  Route Match(const Request& r) const;
  // Routes and answers: the handler, the redirect, or NotFound.
  void ServeHTTP(ResponseWriter& w, const Request& r) const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
    RouteOptions options;
  };
  const Entry* find(std::string_view path) const;
  bool shouldRedirect(std::string_view path) const;

  std::vector<Entry> entries_;
};

struct ServerOptions {
  int io_threads = 2;  // threads running all connection I/O and the non-blocking handlers
  // A connection that has not sent a whole request header this long after it was accepted, or
  // after the first byte of a later request, is closed. A request in hand is never cut.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(60);
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  // The most handlers of blocking routes that run at once; more wait in order, and one whose
  // client leaves while it waits is dropped without running.
  int blocking_handlers = 64;
  // Workers of blocking routes that stay for the server's life; the others are started on demand
  // and end after `worker_idle` without work.
  int resident_workers = 2;
  std::chrono::milliseconds worker_idle = std::chrono::seconds(5);
};

// The HTTP server: plain HTTP/1.1 over TCP with keep-alive. Reads are bounded: 1 MiB for the
// request line and headers (431 past it), 32 MiB for a body (413), and the read buffer, which
// also holds chunk-size lines and extensions (400 past it). Thread-safe.
class Server {
 public:
  // `address` is "host:port" (an empty host listens on all interfaces; IPv6 literals in brackets).
  Server(std::string address, ServeMux mux, ServerOptions options = {});
  ~Server();  // closes every connection; handlers still running are left to finish on their own
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and serves until Shutdown. Returns success when ended by Shutdown (also when Shutdown
  // came first); otherwise the listener's error, e.g.
  // "listen tcp 127.0.0.1:8080: bind: address already in use".
  tl::expected<void, Error> ListenAndServe();

  // The bound port once listening; blocks until listening or failed (nullopt).
  std::optional<uint16_t> WaitListening();

  // Stops accepting, closes idle connections and waits for active requests until `deadline`.
  // Fails with "context deadline exceeded" when requests were still active at the deadline.
  tl::expected<void, Error> Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hullwatch::platform::http
