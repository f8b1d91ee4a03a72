/*
 * Turns a listen address into a bound, listening Asio acceptor. Listen parses the address with
 * ParseListenAddress and resolves a named host through Resolve, which calls getaddrinfo and
 * prefers an IPv4 result over an IPv6 one. It then opens, configures, binds and listens on the
 * acceptor, and closes it again if any of these steps fails. Every error comes back as text
 * starting with "listen tcp", with resolver failures given as "no such host" or a lower-cased
 * system message.
 */
#include "platform/http/listener.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/http/message.h"

namespace hullwatch::platform::http::internal {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The three resolver codes for an unknown or unresolvable name share one text. EAI_SYSTEM takes
// its text from errno instead, and the first letter is lower-cased so it reads well after "lookup
// host: ".
std::string ResolveError(std::string_view host, int rc) {
  std::string why =
      (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL) ? "no such host" : gai_strerror(rc);
  if (rc == EAI_SYSTEM) why = ErrnoText(errno);
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] + 32);
  return "listen tcp: lookup " + std::string(host) + ": " + why;
}

// The address of a host name or literal, IPv4 first like the usual dual-stack choice.
tl::expected<asio::ip::address, text::Error> Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return tl::unexpected(text::Error(ResolveError(host, rc)));
  const addrinfo* pick = nullptr;
  // There are two passes over the list. The first keeps only an IPv4 entry; the second runs only
  // when none was found and takes the first IPv6 entry.
  for (const addrinfo* a = list; a != nullptr && pick == nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) pick = a;
  }
  for (const addrinfo* a = list; a != nullptr && pick == nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET6) pick = a;
  }
  // A list with neither family is reported as an unknown name, and the list is freed before
  // returning.
  if (pick == nullptr) {
    if (list != nullptr) freeaddrinfo(list);
    return tl::unexpected(text::Error(ResolveError(host, EAI_NONAME)));
  }
  tcp::endpoint ep;
  ep.resize(pick->ai_addrlen);
  std::memcpy(ep.data(), pick->ai_addr, pick->ai_addrlen);
  freeaddrinfo(list);
  return ep.address();
}

}  // namespace

tl::expected<void, text::Error> Listen(tcp::acceptor& acceptor, std::string_view address) {
  auto parsed = ParseListenAddress(address);
  if (!parsed) return tl::unexpected(text::Error("listen tcp: " + parsed.error().Text()));
  // An empty host uses the IPv6 any address, which also takes IPv4 once v6_only is turned off
  // below.
  asio::ip::address ip = asio::ip::address_v6::any();
  std::string shown_ip;  // the address as the listener reports it
  bool wildcard = parsed->host.empty();
  if (!wildcard) {
    auto resolved = Resolve(parsed->host);
    if (!resolved) return tl::unexpected(resolved.error());
    ip = *resolved;
    shown_ip = ip.to_string();
    // A host that resolves to an unspecified address is treated like the empty host. shown_ip
    // still keeps that literal for the error texts.
    wildcard = ip.is_unspecified();
    if (wildcard) ip = asio::ip::address_v6::any();
  }
  std::string shown = JoinHostPort(shown_ip, parsed->port);
  auto fail = [&](const char* step, const boost::system::error_code& ec) {
    boost::system::error_code ignore;
    acceptor.close(ignore);
    return tl::unexpected(
        text::Error("listen tcp " + shown + ": " + step + ": " + ErrnoText(ec.value())));
  };

  tcp::endpoint ep(ip, parsed->port);
  boost::system::error_code ec;
  acceptor.open(ep.protocol(), ec);
  // Only a wildcard address may fall back. When IPv6 sockets are unsupported, the socket is
  // reopened on the IPv4 any address with the same port.
  if (ec && wildcard && ec.value() == EAFNOSUPPORT) {
    ep = tcp::endpoint(asio::ip::address_v4::any(), parsed->port);
    ec.clear();
    acceptor.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket", ec);
  if (ep.protocol() == tcp::v6() && wildcard) acceptor.set_option(asio::ip::v6_only(false), ec);
  // Failures of either option are not reported, because bind reassigns ec before it is checked.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(ep, ec);
  if (ec) return fail("bind", ec);
  // The listen backlog is 4096 pending connections; the kernel may cap it lower.
  acceptor.listen(4096, ec);
  if (ec) return fail("listen", ec);
  return {};
}

}  // namespace hullwatch::platform::http::internal
