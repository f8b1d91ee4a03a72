#include "platform/docker/host.h"

#include <algorithm>

#include "platform/text/go_format.h"

namespace hullwatch::platform::docker {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

tl::expected<Host, Error> ParseHost(std::string_view value) {
  if (value.empty()) value = kDefaultHost;
  Host host;
  host.raw = std::string(value);
  const auto sep = value.find("://");
  if (sep == std::string_view::npos || sep + 3 == value.size()) {
    return tl::unexpected(Error(text::Sprintf("unable to parse docker host `%s`", value)));
  }
  host.proto = std::string(value.substr(0, sep));
  const std::string_view rest = value.substr(sep + 3);
  if (host.proto == "unix") {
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
    return tl::unexpected(Error(text::Sprintf("unable to parse docker host `%s`", value)));
  }
  if (end != std::string_view::npos && rest[end] == '/') {
    const std::string_view path = rest.substr(end);
    host.base_path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return host;
}

std::string JoinPath(std::string_view base, std::string_view path) {
  const std::string joined = std::string(base) + "/" + std::string(path);
  // Clean as Go's path.Clean does: collapse "//", drop ".", resolve "..", no trailing "/".
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (Unreserved(c) || c == '/' || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' ||
        c == ';' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EncodeQuery(Query query) {
  std::stable_sort(query.begin(), query.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

HostPort SplitHostPort(std::string_view hostport) {
  HostPort hp;
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return {std::string(hostport), ""};
    hp.host = std::string(hostport.substr(1, close - 1));
    if (close + 1 < hostport.size() && hostport[close + 1] == ':') {
      hp.port = std::string(hostport.substr(close + 2));
    }
    return hp;
  }
  const auto colon = hostport.rfind(':');
  // A bare IPv6 address has several colons and no port.
  if (colon == std::string_view::npos || hostport.find(':') != colon) {
    return {std::string(hostport), ""};
  }
  return {std::string(hostport.substr(0, colon)), std::string(hostport.substr(colon + 1))};
}

}  // namespace hullwatch::platform::docker
