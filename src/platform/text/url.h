#pragma once
// URL pieces: path cleaning and escaping, query escaping, host:port splitting, password masking
// and the request-target check. Pure and thread-safe.

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace hullwatch::platform::text {

// Lexical cleaning of a path taken as rooted: collapses "//", drops ".", resolves ".." (never
// above the root) and drops a trailing "/". The result always begins with "/" ("" -> "/").
std::string CleanPath(std::string_view path);

// Escapes a URL path: keeps unreserved characters, "/" and the sub-delimiters "$&+,:;=@";
// everything else becomes %XX (upper-case hex).
std::string EscapePath(std::string_view path);
// Escapes a query key or value: unreserved characters stay, a space becomes "+", the rest %XX.
std::string QueryEscape(std::string_view s);

// Splits "host:port", "[v6]:port" or "host"; the host comes back without brackets and the port
// is "" when absent. A bare IPv6 address (several colons, no brackets) is all host.
struct HostPort {
  std::string host;
  std::string port;
};
HostPort SplitHostPort(std::string_view hostport);

// The URI with the password of its userinfo replaced by "xxxxx" ("http://u:xxxxx@h/p"), so it
// can be logged. Works on text that does not parse, too; without a password it is unchanged.
std::string Redacted(std::string_view uri);

// Parses `uri` as the target of an HTTP request (an absolute URI or a path beginning with "/")
// and returns its scheme in lower case ("" for a path). The error is the parser's reason, e.g.
// "missing protocol scheme", "invalid character \" \" in host name".
tl::expected<std::string, std::string> RequestURIScheme(std::string_view uri);

}  // namespace hullwatch::platform::text
