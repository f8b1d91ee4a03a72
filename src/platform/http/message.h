#pragma once
// Internal pieces of the HTTP server that need no network: the request-target parser, the date
// format, and the listen address parser with its error texts. Pure functions, thread-safe.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/http/http.h"
#include "platform/text/errno_text.h"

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

// A listen address split into host and numeric port, with the error texts of the listener.
struct ListenAddress {
  std::string host;  // without brackets; "" for all interfaces
  uint16_t port = 0;
};
tl::expected<ListenAddress, Error> ParseListenAddress(std::string_view address);

// "ip:port" with brackets around IPv6 literals, "" ip giving ":port".
std::string JoinHostPort(std::string_view host, uint16_t port);

// An errno as the listener prints it: "address already in use".
using text::ErrnoText;

}  // namespace hullwatch::platform::http::internal
