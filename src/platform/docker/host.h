#pragma once
// Daemon addresses ("unix:///path", "tcp://host:port/base") and Engine API request paths.
// Pure functions, thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "platform/text/error.h"
#include "platform/text/url.h"

namespace hullwatch::platform::docker {

using text::Error;

inline constexpr std::string_view kDefaultHost = "unix:///var/run/docker.sock";
// The longest unix socket path the platform takes (sizeof sockaddr_un::sun_path).
inline constexpr std::size_t kMaxUnixSocketPath = 108;

struct Host {
  std::string raw;        // as given, e.g. "tcp://10.0.0.1:2375/base"
  std::string proto;      // "unix" or "tcp"
  std::string addr;       // the socket path, or host[:port] of a tcp address
  std::string base_path;  // tcp only: put in front of every request path ("" or "/base")
};

// Parses a DOCKER_HOST value (empty means the default socket). Errors: "unable to parse docker
// host `%s`", "unix socket path %q is too long", "protocol not available".
tl::expected<Host, Error> ParseHost(std::string_view value);

// Go's path.Join of two absolute-ish paths, cleaned ("/a/" + "/v1.48/x" -> "/a/v1.48/x").
std::string JoinPath(std::string_view base, std::string_view path);

using text::EscapePath;

using Query = std::vector<std::pair<std::string, std::string>>;
// Go's url.Values.Encode: keys sorted, query-escaped, joined with "&".
std::string EncodeQuery(Query query);

using text::HostPort;
using text::SplitHostPort;

}  // namespace hullwatch::platform::docker
