#pragma once
// Opens the listening socket as an Asio acceptor, with the listener's error texts:
// "listen tcp 127.0.0.1:8080: bind: address already in use". Thread-safe.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/text/error.h"

namespace hullwatch::platform::http::internal {

// A wildcard host listens dual-stack on IPv6, or on IPv4 alone where IPv6 is missing.
tl::expected<void, text::Error> Listen(boost::asio::ip::tcp::acceptor& acceptor,
                                       std::string_view address);

}  // namespace hullwatch::platform::http::internal
