#pragma once
// Which proxy a request to a tcp daemon goes through, by the usual environment rules: HTTP_PROXY
// for http and HTTPS_PROXY for https (uppercase first, then lowercase), NO_PROXY exceptions, and
// never a proxy for loopback. Pure, thread-safe.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hullwatch::platform::docker {

using Getenv = std::function<std::optional<std::string>(std::string_view)>;

struct ProxyEnv {
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy
};

ProxyEnv ProxyEnvFrom(const Getenv& getenv);

// The proxy URL for a request to `scheme`://`host`:`port` ("" when it goes direct). The host is
// bare (no brackets); an empty port means the scheme's default. A proxy given without a scheme
// is an http proxy.
std::string ChooseProxy(const ProxyEnv& env, std::string_view scheme, std::string_view host,
                        std::string_view port);

}  // namespace hullwatch::platform::docker
