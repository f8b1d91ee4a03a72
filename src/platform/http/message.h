#pragma once
// Internal pieces of the HTTP server that need no network: the request-target parser, the date
// and response-head formats, and the listen address parser. Pure functions, thread-safe.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/http/http.h"

namespace hullwatch::platform::http::internal {

struct Target {
  std::string path;  // percent-decoded
  std::string raw_query;
};

// Parses an origin-form ("/a?b"), absolute-form ("http://h/a") or asterisk-form ("*") target.
tl::expected<Target, std::string> ParseRequestTarget(std::string_view raw);

// Percent-decodes a URL path; fails on a malformed escape.
std::optional<std::string> UnescapePath(std::string_view s);

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::chrono::system_clock::time_point t);

bool BodyAllowedForStatus(int status);

// "HTTP/1.1 200 OK\r\n" + fields + "\r\n". Fields with invalid names are dropped and line breaks
// in values become blanks, so a handler cannot inject header lines.
std::string ResponseHead(int version, int status, const Headers& header);

// A complete bare answer for a request that could not be parsed: "HTTP/1.1 400 Bad Request",
// plain text, Connection: close, body = the status line text.
std::string BareErrorResponse(int status, std::string_view detail = {});

// A listen address split into host and numeric port, with the error texts of the listener.
struct ListenAddress {
  std::string host;  // without brackets; "" for all interfaces
  uint16_t port = 0;
};
tl::expected<ListenAddress, Error> ParseListenAddress(std::string_view address);

// A listening TCP socket, made the way the listener reports its errors:
// "listen tcp 127.0.0.1:8080: bind: address already in use".
struct Listener {
  int fd = -1;
  int family = 0;  // AF_INET or AF_INET6
  uint16_t port = 0;
};
tl::expected<Listener, Error> Listen(std::string_view address);

// "ip:port" with brackets around IPv6 literals, "" ip giving ":port".
std::string JoinHostPort(std::string_view host, uint16_t port);

// An errno as the listener prints it: "address already in use".
std::string ErrnoText(int err);

}  // namespace hullwatch::platform::http::internal
