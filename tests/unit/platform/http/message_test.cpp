/*
 * Tests three helpers of the HTTP message code. ParseRequestTarget splits a request target into a
 * percent-decoded path and a query that is left undecoded. ParseListenAddress splits host and
 * port, or fails with fixed error texts. HttpDate formats a time point as a GMT date string.
 */
#include "platform/http/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace hullwatch::platform::http::internal {
namespace {

TEST(RequestTarget, SplitsAndDecodes) {
  struct Case {
    std::string raw;
    bool ok;
    std::string path, query;
  } cases[] = {
      {"/metrics", true, "/metrics", ""},
      {"/a%20b/%2F?x=%20&y", true, "/a b//", "x=%20&y"},
      {"/a+b#frag", true, "/a+b#frag", ""},
      {"/?", true, "/", ""},
      {"http://host:8080/p?q=1", true, "/p", "q=1"},
      {"http://host", true, "", ""},
      {"*", true, "*", ""},
      {"metrics", false, "", ""},
      {"/%zz", false, "", ""},
      {"/%4", false, "", ""},
      {"/%", false, "", ""},
      {":x", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto t = ParseRequestTarget(c.raw);
    // A rejected target yields no value, so path and query are checked only for accepted cases.
    ASSERT_EQ(t.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->raw_query, c.query);
  }
}

// The port may be a service name, so "http" gives 80, or empty, which gives 0. An IPv6 host needs
// brackets, which are removed. Syntax errors quote the whole address, while range errors quote
// only the port text, such as "70000".
TEST(ListenAddress, SplitsOrFailsWithListenerTexts) {
  struct Case {
    std::string address;
    std::string host;
    int port;  // -1: fails with `error`
    std::string error;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, ""},
      {":9000", "", 9000, ""},
      {"[::1]:8080", "::1", 8080, ""},
      {"localhost:", "localhost", 0, ""},
      {"127.0.0.1:http", "127.0.0.1", 80, ""},
      {"127.0.0.1", "", -1, "address 127.0.0.1: missing port in address"},
      {"::1:80", "", -1, "address ::1:80: too many colons in address"},
      {"[::1]", "", -1, "address [::1]: missing port in address"},
      {"[::1:80", "", -1, "address [::1:80: missing ']' in address"},
      {"[::1]x:80", "", -1, "address [::1]x:80: missing port in address"},
      {"[::1]:x:80", "", -1, "address [::1]:x:80: too many colons in address"},
      {"a]:80", "", -1, "address a]:80: unexpected ']' in address"},
      {"a[:80", "", -1, "address a[:80: unexpected '[' in address"},
      {"127.0.0.1:70000", "", -1, "address 70000: invalid port"},
      {"127.0.0.1:-1", "", -1, "address -1: invalid port"},
      {"127.0.0.1:nosuchservice", "", -1, "lookup tcp/nosuchservice: unknown port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto a = ParseListenAddress(c.address);
    if (c.port < 0) {
      ASSERT_FALSE(a.has_value());
      EXPECT_EQ(a.error().Text(), c.error);
    } else {
      ASSERT_TRUE(a.has_value()) << a.error().Text();
      EXPECT_EQ(a->host, c.host);
      EXPECT_EQ(a->port, c.port);
    }
  }
}

TEST(HttpDate, IsImfFixdateInGmt) {
  // Both the epoch and a time point 784111777 seconds after it are pinned to exact strings, which
  // fixes the day name, the zero padding and the GMT suffix.
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  EXPECT_EQ(HttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(std::chrono::system_clock::time_point()), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace hullwatch::platform::http::internal
