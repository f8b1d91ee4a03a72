// The request-target check: the URL parser's rules for an absolute URI or a rooted path.

#include "platform/text/ascii.h"
#include "platform/text/go_format.h"
#include "platform/text/url.h"

namespace hullwatch::platform::text {
namespace {

// The caller has already checked that c is a hex digit. OR-ing with 0x20 folds upper case to
// lower, so 'B' becomes 'b', which gives 11.
int Unhex(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Selects the escape rules in CheckEscapes. kPath and kUser only require each escape to be well
// formed.
enum class Part { kPath, kHost, kZone, kUser };

// Whether a host byte must be escaped: alphanumerics, sub-delims and a few marks are allowed.
bool HostNeedsEscape(unsigned char c) {
  if (IsAlnum(static_cast<char>(c))) return false;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    default:
      return true;
  }
}

// Checks the %-escapes of one part of a URI, with the URL parser's error texts.
tl::expected<void, std::string> CheckEscapes(std::string_view s, Part part) {
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // A '%' without two hex digits after it is refused. substr clamps to the end, so a trailing
      // "%4" is quoted as "%4".
      if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
        return tl::unexpected("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      std::string_view escape = s.substr(i, 3);
      // In a host, an escape whose first hex digit is below 8 is refused unless it is "%25". So
      // "%41" fails while "%C3" passes.
      if (part == Part::kHost && Unhex(s[i + 1]) < 8 && escape != "%25") {
        return tl::unexpected("invalid URL escape " + Quote(escape));
      }
      if (part == Part::kZone) {
        // In a zone, the decoded byte is accepted if it is "%25", a space, or a byte the host
        // alphabet allows. So "%2D" passes and "%2F" fails.
        auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (escape != "%25" && v != ' ' && HostNeedsEscape(v)) {
          return tl::unexpected("invalid URL escape " + Quote(escape));
        }
      }
      i += 3;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    // Raw ASCII outside the host alphabet is refused in hosts and zones. Bytes of 0x80 and above
    // pass.
    if ((part == Part::kHost || part == Part::kZone) && c < 0x80 && HostNeedsEscape(c)) {
      return tl::unexpected("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  return {};
}

bool ValidPort(std::string_view port) {
  // An empty port is valid, and so is ":" followed by zero or more digits.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// For a bracketed host, the port is whatever follows the last ']'. Any zone starts at the first
// "%25" before that bracket. For "[fe80::1%25eth0]:80", the address is checked with host rules,
// "%25eth0" with zone rules, and "]:80" with host rules.
tl::expected<void, std::string> CheckHost(std::string_view host) {
  if (host.starts_with("[")) {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return tl::unexpected(std::string("missing ']' in host"));
    std::string_view port = host.substr(close + 1);
    if (!ValidPort(port)) {
      return tl::unexpected("invalid port " + Quote(port) + " after host");
    }
    // The search is limited to the text before ']', so a "%25" after the bracket never starts a
    // zone.
    auto zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      if (auto r = CheckEscapes(host.substr(0, zone), Part::kHost); !r) return r;
      if (auto r = CheckEscapes(host.substr(zone, close - zone), Part::kZone); !r) return r;
      return CheckEscapes(host.substr(close), Part::kHost);
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets, everything from the last ':' must be a valid port before the whole host is
    // checked.
    if (!ValidPort(host.substr(colon))) {
      return tl::unexpected("invalid port " + Quote(host.substr(colon)) + " after host");
    }
  }
  return CheckEscapes(host, Part::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      // '%' is let through here. Whether each escape is well formed is then checked by
      // CheckEscapes in CheckAuthority.
      case '%':
      case '@':
        continue;
      default:
        // Non-ASCII bytes belong to letters of other scripts, which are not allowed either.
        return false;
    }
  }
  return true;
}

tl::expected<void, std::string> CheckAuthority(std::string_view authority) {
  // Splitting at the last '@' puts any earlier '@' into the userinfo. The host is checked first,
  // so a host error is reported ahead of a userinfo error.
  auto at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto r = CheckHost(host); !r) return r;
  if (at == std::string_view::npos) return {};
  std::string_view user = authority.substr(0, at);
  if (!ValidUserinfo(user)) return tl::unexpected(std::string("net/url: invalid userinfo"));
  return CheckEscapes(user, Part::kUser);
}

}  // namespace

// Returns the lowercased scheme. A rooted path or "*" yields "". Control characters are checked
// before emptiness.
tl::expected<std::string, std::string> RequestURIScheme(std::string_view uri) {
  for (char c : uri) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      return tl::unexpected(std::string("net/url: invalid control character in URL"));
  }
  if (uri.empty()) return tl::unexpected(std::string("empty url"));
  if (uri == "*") return std::string();

  std::string scheme;
  std::string_view rest = uri;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    char c = uri[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return tl::unexpected(std::string("missing protocol scheme"));
      scheme = std::string(uri.substr(0, i));
      rest = uri.substr(i + 1);
    }
    break;
  }
  scheme = ToLower(scheme);
  // The query is dropped from the first '?' onward.
  if (rest.ends_with("?") && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    rest = rest.substr(0, q);
  }
  // Without a leading '/', a URI with a scheme is accepted as opaque, while something like "x/y"
  // is refused.
  if (!rest.starts_with("/")) {
    if (!scheme.empty()) return scheme;  // an opaque URI such as mailto:x
    return tl::unexpected(std::string("invalid URI for request"));
  }
  if (!scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (auto r = CheckAuthority(authority.substr(0, slash)); !r) {
      return tl::unexpected(r.error());
    }
  }
  if (auto r = CheckEscapes(rest, Part::kPath); !r) return tl::unexpected(r.error());
  return scheme;
}

}  // namespace hullwatch::platform::text
