#include "platform/text/url.h"

#include <gtest/gtest.h>

namespace hullwatch::platform::text {
namespace {

TEST(CleanPath, CollapsesDotsAndSlashesUnderTheRoot) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//a//b/", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../../etc", "/etc"},
      {"/a/b/..", "/a"},
      {"/a/..b/c", "/a/..b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(Escape, PathKeepsSubDelimitersQuerySpacesArePlus) {
  EXPECT_EQ(EscapePath("/containers/a b?#%\"/stats"), "/containers/a%20b%3F%23%25%22/stats");
  EXPECT_EQ(EscapePath("/c/name:x@y=z,$+&;"), "/c/name:x@y=z,$+&;");
  EXPECT_EQ(EscapePath("/\xC3\xA9"), "/%C3%A9");
  EXPECT_EQ(QueryEscape("a b&c=d/~"), "a+b%26c%3Dd%2F~");
}

TEST(SplitHostPort, Forms) {
  struct Case {
    const char *in, *host, *port;
  };
  const Case cases[] = {
      {"h:80", "h", "80"},  {"h", "h", ""},     {"[::1]:2375", "::1", "2375"},
      {"[::1]", "::1", ""}, {"::1", "::1", ""}, {"1.2.3.4:5", "1.2.3.4", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const HostPort hp = SplitHostPort(c.in);
    EXPECT_EQ(hp.host, c.host);
    EXPECT_EQ(hp.port, c.port);
  }
}

TEST(Redacted, MasksOnlyThePassword) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"http://user:secret@host:9/p?q=1", "http://user:xxxxx@host:9/p?q=1"},
      {"HTTPS://u:p:q@h", "HTTPS://u:xxxxx@h"},
      {"http://u:a@b@h/x@y", "http://u:xxxxx@h/x@y"},
      {"tcp://u:pw@10.0.0.1:2375", "tcp://u:xxxxx@10.0.0.1:2375"},
      {"http://u:@h", "http://u:xxxxx@h"},
      {"http://user@host", "http://user@host"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://u:p w@h:x", "http://u:xxxxx@h:x"},  // does not parse, still masked
      {"//u:p@h/", "//u:xxxxx@h/"},
      {"/path:x@y", "/path:x@y"},
      {"mailto:u:p@h", "mailto:u:p@h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Redacted(c.in), c.want);
  }
}

}  // namespace
}  // namespace hullwatch::platform::text
