/*
 * ParseHost turns a Docker host string into proto, addr, base_path and the raw text, and an empty
 * value falls back to the default unix socket. Each case is checked field by field. The error
 * texts it returns go through Error::Text(). JoinPath and EncodeQuery build the request path and
 * query that later sit under base_path.
 */
#include "platform/docker/host.h"

#include <gtest/gtest.h>

namespace hullwatch::platform::docker {
namespace {

// addr drops any user info and query, but raw keeps the input exactly as given, as the
// user@h:1?x=1 case shows.
TEST(ParseHost, Addresses) {
  struct Case {
    std::string value;
    std::string proto, addr, base_path, raw;
  };
  // One slash plus 107 characters gives 108 in total, the longest socket path accepted; the Errors
  // test shows that 109 is refused.
  const std::string path108 = "/" + std::string(107, 's');
  const Case cases[] = {
      {"", "unix", "/var/run/docker.sock", "", "unix:///var/run/docker.sock"},
      {"unix:///tmp/d.sock", "unix", "/tmp/d.sock", "", "unix:///tmp/d.sock"},
      {"unix://" + path108, "unix", path108, "", "unix://" + path108},
      {"tcp://10.0.0.1:2375", "tcp", "10.0.0.1:2375", "", "tcp://10.0.0.1:2375"},
      {"tcp://h:2376/base/path", "tcp", "h:2376", "/base/path", "tcp://h:2376/base/path"},
      {"tcp://[::1]:2375/", "tcp", "[::1]:2375", "/", "tcp://[::1]:2375/"},
      {"tcp://user@h:1?x=1", "tcp", "h:1", "", "tcp://user@h:1?x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // An empty value expands to the full unix URL, and raw reports that expanded form rather than
    // the empty input.
    auto host = ParseHost(c.value);
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    EXPECT_EQ(host->proto, c.proto);
    EXPECT_EQ(host->addr, c.addr);
    EXPECT_EQ(host->base_path, c.base_path);
    EXPECT_EQ(host->raw, c.raw);
  }
}

// Parse failures quote the input, except that a password in user info is shown as xxxxx. Over-long
// socket paths and unknown schemes get their own texts.
TEST(ParseHost, Errors) {
  struct Case {
    std::string value, error;
  };
  const std::string path109 = "/" + std::string(108, 's');
  const Case cases[] = {
      {"/var/run/docker.sock", "unable to parse docker host `/var/run/docker.sock`"},
      {"localhost:2375", "unable to parse docker host `localhost:2375`"},
      {"unix://", "unable to parse docker host `unix://`"},
      {"tcp://", "unable to parse docker host `tcp://`"},
      {"tcp:///only/path", "unable to parse docker host `tcp:///only/path`"},
      {"tcp://u:secret@/p", "unable to parse docker host `tcp://u:xxxxx@/p`"},
      {"unix://" + path109, "unix socket path \"" + path109 + "\" is too long"},
      {"npipe:////./pipe/docker_engine", "protocol not available"},
      {"ssh://me@host", "protocol not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto host = ParseHost(c.value);
    ASSERT_FALSE(host.has_value());
    EXPECT_EQ(host.error().Text(), c.error);
  }
}

// JoinPath collapses doubled slashes and drops a trailing slash. It resolves dot-dot over the
// whole joined path, so "/a" plus two levels up ends at "/etc/stats".
TEST(RequestPaths, JoinAndQuery) {
  struct JoinCase {
    const char *base, *path, *want;
  };
  const JoinCase joins[] = {
      {"", "/v1.48/containers/json", "/v1.48/containers/json"},
      {"/base/", "/_ping", "/base/_ping"},
      {"/a//b", "/v1.41/x/", "/a/b/v1.41/x"},
      {"/a", "/containers/../../etc/stats", "/etc/stats"},
  };
  for (const auto& c : joins) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(JoinPath(c.base, c.path), c.want);
  }
  // Pairs come out sorted by key, a space becomes '+' and '&' becomes %26.
  EXPECT_EQ(EncodeQuery({{"stream", "0"}, {"all", "1"}, {"since", "a b&c"}}),
            "all=1&since=a+b%26c&stream=0");
}

}  // namespace
}  // namespace hullwatch::platform::docker
