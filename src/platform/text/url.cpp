/*
 * Builds and takes apart URL text with byte-by-byte scans. Paths are cleaned by splitting on "/"
 * into a stack of segments. Each escaper keeps its own set of characters and writes every other
 * byte as %XX through one shared helper. Host:port splitting and password masking locate
 * delimiters in the raw text without parsing it as a whole.
 */
#include "platform/text/url.h"

#include <vector>

#include "platform/text/ascii.h"

namespace hullwatch::platform::text {
namespace {

bool Unreserved(char c) { return IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Writes the high nibble, then the low one, so a space (32) becomes "%20".
void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The length of a leading "scheme:" (letter, then letters, digits, "+-."), or 0 when none.
std::size_t SchemeLength(std::string_view uri) {
  for (std::size_t i = 0; i < uri.size(); ++i) {
    char c = uri[i];
    if (IsAlpha(c)) continue;
    if (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.')) continue;
    return c == ':' && i > 0 ? i + 1 : 0;
  }
  return 0;
}

}  // namespace

// Segments are pushed and popped on a stack: "a/./b/../c//" keeps a and c and yields "/a/c", and
// "/.." yields "/".
std::string CleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  while (!p.empty()) {
    const auto slash = p.find('/');
    const std::string_view part = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (Unreserved(ch) || c == '/' || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' ||
        c == ';' || c == '=' || c == '@') {
      out += ch;
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (Unreserved(ch)) {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, static_cast<unsigned char>(ch));
    }
  }
  return out;
}

HostPort SplitHostPort(std::string_view hostport) {
  // Only a leading "[" marks a bracketed host. Without "]" the whole text is the host, and
  // anything after "]" other than ":" leaves the port empty.
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return {std::string(hostport), ""};
    HostPort hp{std::string(hostport.substr(1, close - 1)), ""};
    if (close + 1 < hostport.size() && hostport[close + 1] == ':') {
      hp.port = std::string(hostport.substr(close + 2));
    }
    return hp;
  }
  const auto colon = hostport.rfind(':');
  // More than one colon means an unbracketed IPv6 address, which stays whole as the host.
  if (colon == std::string_view::npos || hostport.find(':') != colon) {
    return {std::string(hostport), ""};
  }
  return {std::string(hostport.substr(0, colon)), std::string(hostport.substr(colon + 1))};
}

std::string Redacted(std::string_view uri) {
  std::size_t start = SchemeLength(uri);
  if (uri.substr(start, 2) != "//") return std::string(uri);
  start += 2;
  const std::string_view authority = uri.substr(start, uri.find_first_of("/?#", start) - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(uri);
  std::string out(uri.substr(0, start + colon + 1));
  out += "xxxxx";
  out += uri.substr(start + at);
  return out;
}

}  // namespace hullwatch::platform::text
