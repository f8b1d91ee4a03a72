/*
 * Turns DOCKER_HOST values into a Host and builds request targets from it. ParseHost splits at
 * "://", keeps a unix path as given and, for tcp, takes the authority without user info plus an
 * optional base path. The client puts that base path in front of each request with JoinPath and
 * appends EncodeQuery's output.
 */
#include "platform/docker/host.h"

#include <algorithm>

#include "platform/text/go_format.h"
#include "platform/text/url.h"

namespace hullwatch::platform::docker {
tl::expected<Host, Error> ParseHost(std::string_view value) {
  if (value.empty()) value = kDefaultHost;
  Host host;
  host.raw = std::string(value);
  const auto sep = value.find("://");
  if (sep == std::string_view::npos || sep + 3 == value.size()) {
    return tl::unexpected(
        Error(text::Sprintf("unable to parse docker host `%s`", text::Redacted(value))));
  }
  host.proto = std::string(value.substr(0, sep));
  const std::string_view rest = value.substr(sep + 3);
  if (host.proto == "unix") {
    // Longer paths cannot fit the socket address's path field.
    if (rest.size() > kMaxUnixSocketPath) {
      return tl::unexpected(
          Error(text::Sprintf("unix socket path %q is too long", std::string(rest))));
    }
    host.addr = std::string(rest);
    return host;
  }
  if (host.proto != "tcp") return tl::unexpected(Error("protocol not available"));
  // Go parses "tcp://" + rest as a URL: the authority ends at the first "/", "?" or "#".
  const auto end = rest.find_first_of("/?#");
  host.addr = std::string(rest.substr(0, end));
  if (const auto at = host.addr.rfind('@'); at != std::string::npos) host.addr.erase(0, at + 1);
  if (host.addr.empty()) {
    return tl::unexpected(
        Error(text::Sprintf("unable to parse docker host `%s`", text::Redacted(value))));
  }
  if (end != std::string_view::npos && rest[end] == '/') {
    const std::string_view path = rest.substr(end);
    host.base_path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return host;
}

std::string JoinPath(std::string_view base, std::string_view path) {
  return text::CleanPath(std::string(base) + "/" + std::string(path));
}

std::string EncodeQuery(Query query) {
  // A stable sort by key only, so duplicate keys keep their given order: (b,2),(a,1),(a,0) gives
  // "a=1&a=0&b=2"; an empty query gives "".
  std::stable_sort(query.begin(), query.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out += '&';
    out += text::QueryEscape(k);
    out += '=';
    out += text::QueryEscape(v);
  }
  return out;
}

}  // namespace hullwatch::platform::docker
