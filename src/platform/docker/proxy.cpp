/*
 * Decides which proxy URL a tcp daemon address goes through, from the HTTP(S)_PROXY and NO_PROXY
 * variables. ChooseProxy picks the variable for the scheme, bypasses localhost and loopback
 * addresses, then walks the comma-separated NO_PROXY entries. Exempts tests each entry as a CIDR
 * block, an IP with an optional port, or a domain suffix with an optional port. Addresses are
 * compared in a 16-byte form with IPv4 mapped into IPv6.
 */
#include "platform/docker/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/docker/host.h"
#include "platform/text/ascii.h"

namespace hullwatch::platform::docker {
namespace {

using Ip = std::array<uint8_t, 16>;  // IPv4 as v4-mapped IPv6, as Go compares them

std::optional<Ip> ParseIp(std::string_view s) {
  const std::string z(s);
  Ip ip{};
  in_addr v4{};
  if (inet_pton(AF_INET, z.c_str(), &v4) == 1) {
    // The v4-mapped prefix ::ffff:, with the four address bytes at offsets 12 to 15.
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, z.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

bool IsV4(const Ip& ip) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), kPrefix, 12) == 0;
}

bool IsLoopback(const Ip& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  static constexpr Ip kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kV6Loopback;
}

struct Cidr {
  Ip net;
  int bits;  // over the 16-byte form
};

std::optional<Cidr> ParseCidr(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view addr = s.substr(0, slash);
  const std::string_view len = s.substr(slash + 1);
  auto ip = ParseIp(addr);
  if (!ip || len.empty() || len.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : len) {
    if (!text::IsDigit(c)) return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  const bool v4 = addr.find(':') == std::string_view::npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  return Cidr{*ip, v4 ? bits + 96 : bits};
}

bool Contains(const Cidr& c, const Ip& ip) {
  // Compares bit by bit from the most significant bit; a zero-bit block contains every address.
  for (int i = 0; i < c.bits; ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if ((c.net[i / 8] & mask) != (ip[i / 8] & mask)) return false;
  }
  return true;
}

using text::ToLower;
using text::TrimSpace;

bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Whether one NO_PROXY entry exempts the host.
bool Exempts(std::string_view entry, const std::string& host, std::string_view port,
             const std::optional<Ip>& ip) {
  // A CIDR entry can only match a host given as an IP; a host name never matches it.
  if (auto cidr = ParseCidr(entry)) return ip && Contains(*cidr, *ip);
  std::string phost(entry);
  std::string pport;
  // A port is split off only for a bracketed entry or one with a single colon, so a bare IPv6
  // entry such as "::1" stays a host, while "example.com:2375" splits into host and port.
  if (entry.find(':') != std::string_view::npos &&
      (entry.front() == '[' || entry.find(':') == entry.rfind(':'))) {
    HostPort hp = SplitHostPort(entry);
    if (hp.host.empty()) return false;  // malformed entry
    phost = hp.host;
    pport = hp.port;
  }
  if (auto pip = ParseIp(phost)) {
    return ip && *pip == *ip && (pport.empty() || pport == port);
  }
  if (phost.empty()) return false;
  // "*.example.com" becomes ".example.com", which matches subdomains only. "example.com" matches
  // itself and "a.example.com" but not "badexample.com".
  if (phost.rfind("*.", 0) == 0) phost.erase(0, 1);
  bool match_host = false;
  if (phost.front() != '.') {
    match_host = true;
    phost.insert(0, ".");
  }
  if (HasSuffix(host, phost) || (match_host && host == std::string_view(phost).substr(1))) {
    return pport.empty() || pport == port;
  }
  return false;
}

std::string FirstSet(const Getenv& getenv, std::string_view upper, std::string_view lower) {
  for (auto name : {upper, lower}) {
    // The upper-case name wins; an empty value counts as unset.
    if (auto v = getenv(name); v && !v->empty()) return *v;
  }
  return "";
}

}  // namespace

ProxyEnv ProxyEnvFrom(const Getenv& getenv) {
  return ProxyEnv{FirstSet(getenv, "HTTP_PROXY", "http_proxy"),
                  FirstSet(getenv, "HTTPS_PROXY", "https_proxy"),
                  FirstSet(getenv, "NO_PROXY", "no_proxy")};
}

std::string ChooseProxy(const ProxyEnv& env, std::string_view scheme, std::string_view host,
                        std::string_view port) {
  // Only http and https have a proxy variable; any other scheme goes direct.
  const std::string& proxy = scheme == "https"  ? env.https_proxy
                             : scheme == "http" ? env.http_proxy
                                                : std::string();
  if (proxy.empty()) return "";
  const std::string h = ToLower(TrimSpace(host));
  if (h.empty() || h == "localhost") return "";
  const auto ip = ParseIp(h);
  if (ip && IsLoopback(*ip)) return "";
  // The default port fills in, so an entry such as "host:443" still matches an https address given
  // without a port.
  const std::string p = !port.empty() ? std::string(port) : scheme == "https" ? "443" : "80";

  std::string_view rest = env.no_proxy;
  while (true) {
    const auto comma = rest.find(',');
    const std::string entry = ToLower(TrimSpace(rest.substr(0, comma)));
    // A "*" entry turns the proxy off for every host.
    if (entry == "*") return "";
    if (!entry.empty() && Exempts(entry, h, p, ip)) return "";
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A proxy without a scheme (or without a host after it) is taken as http://proxy.
  const auto sep = proxy.find("://");
  if (sep == std::string::npos || sep == 0 || sep + 3 == proxy.size()) return "http://" + proxy;
  return proxy;
}

}  // namespace hullwatch::platform::docker
