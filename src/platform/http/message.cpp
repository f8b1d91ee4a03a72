/*
 * Network-free helpers for the HTTP server: decoding request targets into a path and a raw query,
 * formatting response dates, deciding which statuses carry a body, and splitting and joining
 * listen addresses. ParseRequestTarget relies on SchemeOf to tell absolute-form targets from
 * origin-form ones and on UnescapePath for percent-decoding. ParseListenAddress hands its port
 * part to ParsePort, which accepts decimal numbers or service names from the system's services
 * database. Failures come back as error values carrying the texts the server reports, not as
 * exceptions.
 */
#include "platform/http/message.h"
#include "platform/text/ascii.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace hullwatch::platform::http::internal {
namespace {

// Gives the value of one hex digit in either case, or -1 so callers can reject the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using text::IsAlpha;
using text::IsDigit;

// The scheme of an absolute-form target, or "" when there is none.
tl::expected<std::string_view, std::string> SchemeOf(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::string_view();
      continue;
    }
    if (c == ':') {
      if (i == 0) return tl::unexpected(std::string("missing protocol scheme"));
      return raw.substr(0, i);
    }
    return std::string_view();
  }
  return std::string_view();
}

// Go's port parsing: empty is 0, out-of-range numbers are invalid, names are looked up.
tl::expected<uint16_t, Error> ParsePort(std::string_view service) {
  // A leading sign is accepted. An empty service yields port 0, which leaves the port choice to
  // the system at bind time.
  if (service.empty()) return 0;
  std::string_view digits = service;
  bool neg = false;
  if (digits[0] == '+' || digits[0] == '-') {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  bool numeric = true;
  uint64_t n = 0;
  for (char c : digits) {
    if (!IsDigit(c)) {
      numeric = false;
      break;
    }
    // Accumulation stops once n reaches 2^30, so a long digit string cannot overflow yet still
    // ends above 65535. For example, "99999999999" stays past the limit and is rejected.
    if (n < (1u << 30)) n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (numeric) {
    // Any nonzero negative number is pushed out of range, while "-0" still parses as port 0.
    if (neg && n != 0) n = 1u << 30;  // any negative number is out of range
    if (n > 65535) {
      return tl::unexpected(Error("address " + std::string(service) + ": invalid port"));
    }
    return static_cast<uint16_t>(n);
  }
  // Anything that is not purely digits, such as "http", is looked up as a TCP service name with
  // the reentrant call. The port it returns is in network byte order.
  std::string name(service);
  servent entry{};
  servent* found = nullptr;
  std::array<char, 1024> buf{};
  if (getservbyname_r(name.c_str(), "tcp", &entry, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr) {
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  return tl::unexpected(Error("lookup tcp/" + name + ": unknown port"));
}

}  // namespace

// Every '%' must be followed by two hex digits, and the decoded byte is kept as is. So "%2F"
// becomes '/' and "%00" becomes a NUL inside the path.
std::optional<std::string> UnescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // The escape needs two more characters. For "a%4" (size 3, i = 1) the test 1 + 2 >= 3 holds,
    // so the decode fails.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]);
    int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

tl::expected<Target, std::string> ParseRequestTarget(std::string_view raw) {
  // Control bytes are rejected before any other check, so they fail with the URL error ahead of
  // all other outcomes.
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) {
      return tl::unexpected(std::string("net/url: invalid control character in URL"));
    }
  }
  if (raw.empty()) return tl::unexpected(std::string("empty url"));
  if (raw == "*") return Target{"*", ""};
  auto scheme = SchemeOf(raw);
  if (!scheme) return tl::unexpected(scheme.error());
  std::string_view rest = raw.substr(scheme->empty() ? 0 : scheme->size() + 1);
  Target target;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    target.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Once the query is split off, a target that does not start with '/' is accepted only with a
  // scheme, as in "mailto:x", and then keeps an empty path.
  if (rest.empty() || rest[0] != '/') {
    if (!scheme->empty()) return target;  // opaque form: no path
    return tl::unexpected(std::string("invalid URI for request"));
  }
  if (!scheme->empty() && rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  auto path = UnescapePath(rest);
  if (!path) return tl::unexpected(std::string("invalid URL escape"));
  target.path = std::move(*path);
  return target;
}

std::string HttpDate(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The time is converted in UTC, and the modulo on weekday and month keeps the table lookups in
  // range.
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// Answers with a 1xx status, 204 or 304 never carry a body.
bool BodyAllowedForStatus(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

tl::expected<ListenAddress, Error> ParseListenAddress(std::string_view hostport) {
  auto fail = [&](std::string_view why) {
    return tl::unexpected(Error("address " + std::string(hostport) + ": " + std::string(why)));
  };
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  // The last colon separates the port, so "[::1]:80" and "h:80" both split there.
  auto i = hostport.rfind(':');
  if (i == std::string_view::npos) return fail(kMissingPort);
  std::string_view host;
  std::size_t j = 0, k = 0;
  // A bracketed host must close right before that last colon. "[::1]:80:9" has too many colons,
  // and "[::1]x:80" reports a missing port.
  if (hostport[0] == '[') {
    auto end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail(kMissingPort);
    if (end + 1 != i) return fail(hostport[end + 1] == ':' ? kTooManyColons : kMissingPort);
    host = hostport.substr(1, end - 1);
    // j and k move the later bracket searches past the brackets already matched, so any second '['
    // or ']' is rejected.
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    // Without brackets, a colon inside the host means an unbracketed IPv6 literal, which is
    // refused.
    if (host.find(':') != std::string_view::npos) return fail(kTooManyColons);
  }
  if (hostport.find('[', j) != std::string_view::npos) return fail("unexpected '[' in address");
  if (hostport.find(']', k) != std::string_view::npos) return fail("unexpected ']' in address");
  auto port = ParsePort(hostport.substr(i + 1));
  if (!port) return tl::unexpected(port.error());
  return ListenAddress{std::string(host), *port};
}

// Any colon marks an IPv6 literal: ("::1", 80) gives "[::1]:80", and ("", 80) gives ":80".
std::string JoinHostPort(std::string_view host, uint16_t port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out = "[" + std::string(host) + "]";
  } else {
    out = std::string(host);
  }
  return out + ":" + std::to_string(port);
}


}  // namespace hullwatch::platform::http::internal
