/*
 * ProxyEnvFrom reads the proxy variables through a lookup function, so the tests feed it a map
 * instead of the process environment. ChooseProxy takes that ProxyEnv with a scheme, host and
 * port. It returns the proxy URL to use, or an empty string for a direct connection. The cases pin
 * the NO_PROXY matching rules and the accepted forms of a proxy value.
 */
#include "platform/docker/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace hullwatch::platform::docker {
namespace {

// Each variable takes the uppercase name first and the lowercase name second. In the second case
// HTTP_PROXY beats http_proxy, while https_proxy and no_proxy are used because their uppercase
// forms are unset.
TEST(ProxyEnvFrom, UppercaseFirstThenLowercase) {
  struct Case {
    std::map<std::string, std::string> env;
    ProxyEnv want;
  };
  const Case cases[] = {
      {{}, {"", "", ""}},
      {{{"HTTP_PROXY", "U"}, {"http_proxy", "l"}, {"https_proxy", "s"}, {"no_proxy", "n"}},
       {"U", "s", "n"}},
      // An empty uppercase value does not hide the lowercase one.
      {{{"HTTP_PROXY", ""}, {"http_proxy", "l"}, {"NO_PROXY", "N"}, {"no_proxy", "n"}},
       {"l", "", "N"}},
  };
  for (const Case& c : cases) {
    // A name missing from the map returns nullopt, which is not the same as a present but empty
    // value.
    const ProxyEnv got = ProxyEnvFrom([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got.http_proxy, c.want.http_proxy);
    EXPECT_EQ(got.https_proxy, c.want.https_proxy);
    EXPECT_EQ(got.no_proxy, c.want.no_proxy);
  }
}

// In every case both proxies are set, so an empty result can only come from the loopback rules or
// from a NO_PROXY match.
TEST(ChooseProxy, EnvironmentRules) {
  const std::string kHttp = "http://hp:3128";
  const std::string kHttps = "http://sp:3129";
  struct Case {
    const char* name;
    std::string no_proxy;
    const char *scheme, *host, *port;
    std::string want;
  };
  // A bare name matches itself and its subdomains, a leading dot or "*." needs a subdomain, and
  // host:port needs the exact port. An empty port counts as 80 for http and 443 for https, CIDR
  // entries match only IP hosts, and an entry with no host is skipped.
  const Case cases[] = {
      {"http uses HTTP_PROXY", "", "http", "docker.example", "2375", kHttp},
      {"https uses HTTPS_PROXY", "", "https", "docker.example", "2376", kHttps},
      {"localhost is never proxied", "", "http", "localhost", "2375", ""},
      {"LOCALHOST neither", "", "http", "LOCALHOST", "2375", ""},
      {"127.0.0.0/8 is loopback", "", "http", "127.1.2.3", "2375", ""},
      {"::1 is loopback", "", "http", "::1", "2375", ""},
      {"v4-mapped loopback", "", "http", "::ffff:127.0.0.1", "1", ""},
      {"* disables", "*", "http", "docker.example", "2375", ""},
      {"* among others disables", "a.b, *", "https", "docker.example", "1", ""},
      {"name matches itself", "docker.example", "http", "docker.example", "1", ""},
      {"name matches subdomains", "example", "http", "a.b.example", "1", ""},
      {"name does not match a longer name", "example", "http", "notexample", "1", kHttp},
      {".suffix matches subdomains", ".example", "http", "d.example", "1", ""},
      {".suffix does not match the bare name", ".example", "http", "example", "1", kHttp},
      {"*.suffix as .suffix", "*.example", "http", "d.example", "1", ""},
      {"entries are trimmed and lowercased", " , Docker.Example ", "http", "docker.example", "1",
       ""},
      {"host:port matches that port", "docker.example:2375", "http", "docker.example", "2375", ""},
      {"host:port not another", "docker.example:2375", "http", "docker.example", "2376", kHttp},
      {"default port of http is 80", "docker.example:80", "http", "docker.example", "", ""},
      {"default port of https is 443", "docker.example:443", "https", "docker.example", "", ""},
      {"IP", "10.1.2.3", "http", "10.1.2.3", "2375", ""},
      {"IP:port", "10.1.2.3:2375", "http", "10.1.2.3", "2375", ""},
      {"IP:port other port", "10.1.2.3:2375", "http", "10.1.2.3", "1", kHttp},
      {"CIDR v4 inside", "10.0.0.0/8", "http", "10.200.3.4", "1", ""},
      {"CIDR v4 outside", "10.0.0.0/8", "http", "11.0.0.1", "1", kHttp},
      {"CIDR v6 inside", "fd00::/8", "http", "fd12::1", "1", ""},
      {"[v6]:port", "[fd00::1]:2375", "http", "fd00::1", "2375", ""},
      {"CIDR does not match a name", "10.0.0.0/8", "http", "ten.example", "1", kHttp},
      {"malformed entry is ignored", ":2375", "http", "docker.example", "2375", kHttp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // NO_PROXY goes in as one comma-separated string, and the parser trims and lowercases its
    // entries.
    const ProxyEnv env{kHttp, kHttps, c.no_proxy};
    EXPECT_EQ(ChooseProxy(env, c.scheme, c.host, c.port), c.want);
  }
}

TEST(ChooseProxy, ProxyValueForms) {
  struct Case {
    ProxyEnv env;
    const char* scheme;
    std::string want;
  };
  const Case cases[] = {
      // https does not fall back to the http proxy.
      {{"http://hp:1", "", ""}, "https", ""},
      {{"", "http://sp:2", ""}, "http", ""},
      // Without a scheme a proxy is an http proxy.
      {{"hp:3128", "", ""}, "http", "http://hp:3128"},
      {{"socks5://sp:1080", "", ""}, "http", "socks5://sp:1080"},
      {{"", "https://sp:443", ""}, "https", "https://sp:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.http_proxy + "|" + c.env.https_proxy);
    // The host and port are fixed and NO_PROXY is empty in every case, so only the proxy value and
    // the scheme decide the result.
    EXPECT_EQ(ChooseProxy(c.env, c.scheme, "docker.example", "2375"), c.want);
  }
}

}  // namespace
}  // namespace hullwatch::platform::docker
