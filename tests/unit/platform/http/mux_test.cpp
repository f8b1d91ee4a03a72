/*
 * Tests ServeMux route choice, its redirect and not-found responses, registration checks,
 * WriteError, CleanPath and Headers, all without a network. Recorder stands in for a connection:
 * it keeps the first status set, sets 200 on a first write that comes without a status, and
 * collects headers and body. Outcome reduces ServeMux::Match to a short string, so each routing
 * case reads as a handler, a redirect or 404.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/http.h"

namespace hullwatch::platform::http {
namespace {

// Records what a handler answers, without a network.
class Recorder : public ResponseWriter {
 public:
  Headers& Header() override { return header; }
  // Once a status is set, whether explicitly or by Write's implied 200, later WriteHeader calls
  // leave it unchanged.
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  tl::expected<std::size_t, Error> Write(std::string_view data) override {
    if (status == 0) status = 200;
    body.append(data);
    return data.size();
  }
  Headers header;
  int status = 0;
  std::string body;
};

// Fills only method, path and query; every other Request field keeps its default.
Request MakeRequest(std::string method, std::string path, std::string query = "") {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.raw_query = std::move(query);
  return r;
}

// "handler <pattern>", "301 <location>" or "404".
std::string Outcome(const ServeMux& mux, const Request& r) {
  // The handler is checked before the redirect, so a route that has a handler is reported as a
  // handler even if it also holds a redirect.
  ServeMux::Route route = mux.Match(r);
  if (route.handler != nullptr) return "handler " + route.pattern;
  if (!route.redirect.empty()) return "301 " + route.redirect;
  return "404";
}

ServeMux MuxOf(const std::vector<std::string>& patterns) {
  ServeMux mux;
  // Each handler does nothing, because these tests check only which route is chosen.
  for (const auto& p : patterns) mux.Handle(p, [](ResponseWriter&, const Request&) {});
  return mux;
}

// "/" catches any path no other pattern takes, such as "/metrics/", because "/metrics" matches
// only itself. A path whose clean form differs gets a 301 to that form before any route is chosen.
// The location is percent-encoded and keeps the query, so "/x/../metrics" with "a=1&b=2" goes to
// "/metrics?a=1&b=2", and a '?' inside the path becomes %3F.
TEST(RouteTable, ChoosesHandlerRedirectOrNotFound) {
  const std::vector<std::string> kService = {"/healthz", "/metrics", "/", "/favicon.ico"};
  struct Case {
    std::vector<std::string> patterns;
    std::string method;
    std::string path;
    std::string query;
    std::string want;
  } cases[] = {
      {kService, "GET", "/metrics", "", "handler /metrics"},
      {kService, "POST", "/metrics", "", "handler /metrics"},
      {kService, "GET", "/", "", "handler /"},
      {kService, "GET", "/metrics/", "", "handler /"},
      {kService, "GET", "/healthz/", "", "handler /"},
      {kService, "GET", "/index.html", "", "handler /"},
      {kService, "GET", "/favicon.ico", "", "handler /favicon.ico"},
      // Paths not in clean form are redirected before any route is chosen; the query stays.
      {kService, "GET", "//metrics", "", "301 /metrics"},
      {kService, "GET", "/a/./metrics", "", "301 /a/metrics"},
      {kService, "GET", "/x/../metrics", "a=1&b=2", "301 /metrics?a=1&b=2"},
      {kService, "GET", "/metrics/..", "", "301 /"},
      {kService, "GET", "/metrics//", "", "301 /metrics/"},
      {kService, "GET", "/a b/../c d", "", "301 /c%20d"},
      {kService, "GET", "/x/../\xc3\xa9?", "", "301 /%C3%A9%3F"},
      // A subtree pattern takes "/tree" by redirect, and its whole subtree; the longest wins.
      {{"/tree/"}, "GET", "/tree", "", "301 /tree/"},
      {{"/tree/"}, "GET", "/tree", "q=1", "301 /tree/?q=1"},
      {{"/tree/"}, "GET", "//tree", "", "301 /tree/"},
      {{"/tree/"}, "GET", "/tree/a/b", "", "handler /tree/"},
      {{"/a/", "/a/b/"}, "GET", "/a/b/c", "", "handler /a/b/"},
      {{"/a/", "/a/b/"}, "GET", "/a/bc", "", "handler /a/"},
      {{"/a/", "/a/b/"}, "GET", "/a/b", "", "301 /a/b/"},
      // An exact pattern beside its subtree keeps its own path.
      {{"/tree", "/tree/"}, "GET", "/tree", "", "handler /tree"},
      // Without "/" nothing catches the rest.
      {{"/healthz"}, "GET", "/other", "", "404"},
      {{"/healthz"}, "GET", "/healthz/", "", "404"},
      {{}, "GET", "/", "", "404"},
      // CONNECT targets are not paths and are never cleaned.
      {{"/"}, "CONNECT", "//x", "", "handler /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " ?" + c.query);
    ServeMux mux = MuxOf(c.patterns);
    EXPECT_EQ(Outcome(mux, MakeRequest(c.method, c.path, c.query)), c.want);
  }
}

// Only GET gets the HTML body, HEAD gets the content type without a body, and POST gets neither.
// Location keeps the query raw, while the body escapes '<' as "&lt;".
TEST(RouteTable, ServesRedirectBodyOnlyForGet) {
  ServeMux mux = MuxOf({"/"});
  struct Case {
    std::string method;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"GET", "text/html; charset=utf-8", "<a href=\"/clean?x=&lt;\">Moved Permanently</a>.\n\n"},
      {"HEAD", "text/html; charset=utf-8", ""},
      {"POST", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Recorder w;
    mux.ServeHTTP(w, MakeRequest(c.method, "/a/../clean", "x=<"));
    EXPECT_EQ(w.status, 301);
    EXPECT_EQ(w.header.Get("Location"), "/clean?x=<");
    EXPECT_EQ(w.header.Get("Content-Type"), c.content_type);
    EXPECT_EQ(w.body, c.body);
  }
}

// An unrouted path gets a plain-text 404 body with a newline, and the nosniff header is set.
TEST(RouteTable, UnroutedPathGetsNotFound) {
  ServeMux mux = MuxOf({"/healthz"});
  Recorder w;
  mux.ServeHTTP(w, MakeRequest("GET", "/nothing"));
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header.Get("X-Content-Type-Options"), "nosniff");
}

// A duplicate pattern, an empty pattern, a pattern without a leading '/' and an empty handler each
// throw invalid_argument.
TEST(RouteTable, RejectsBadRegistrations) {
  auto noop = [](ResponseWriter&, const Request&) {};
  ServeMux mux;
  mux.Handle("/metrics", noop);
  EXPECT_THROW(mux.Handle("/metrics", noop), std::invalid_argument);
  EXPECT_THROW(mux.Handle("", noop), std::invalid_argument);
  EXPECT_THROW(mux.Handle("metrics", noop), std::invalid_argument);
  // A default-constructed Handler holds no function, and it is rejected here, at registration.
  EXPECT_THROW(mux.Handle("/x", Handler()), std::invalid_argument);
}

// WriteError removes Content-Length and Content-Encoding, which described the old body. It
// replaces Content-Type, adds nosniff, leaves other headers alone and ends the message with a
// newline.
TEST(WriteError, ReplacesBodyHeadersAndEndsInLineFeed) {
  Recorder w;
  w.header.Set("Content-Type", "application/json");
  w.header.Set("Content-Length", "99");
  w.header.Set("Content-Encoding", "gzip");
  w.header.Set("X-Kept", "yes");
  WriteError(w, "Internal Server Error", 500);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "Internal Server Error\n");
  EXPECT_EQ(w.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.header.Has("Content-Length"));
  EXPECT_FALSE(w.header.Has("Content-Encoding"));
  EXPECT_EQ(w.header.Get("X-Kept"), "yes");
}

// A leading '/' is added and repeated slashes are collapsed. '.' and '..' elements are resolved
// without going above the root. A trailing slash is kept when the input ends in '/', but not after
// a final '.' or '..', so "/a/b/." gives "/a/b". Names that only contain dots, such as "...", stay
// as they are.
TEST(CleanPath, MatchesCanonicalForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"abc", "/abc"},
      {"/abc/", "/abc/"},
      {"//abc//def//", "/abc/def/"},
      {"/a/b/c/./../../g", "/a/g"},
      {"/../../x", "/x"},
      {"/..", "/"},
      {"/../", "/"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/./", "/"},
      {"/a/b/.", "/a/b"},
      {"/a/b/./", "/a/b/"},
      {"/...", "/..."},
      {"/.x/..y/", "/.x/..y/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

// Names match regardless of case. Get returns the first value, or "" when the name is missing.
TEST(Headers, NamesCompareWithoutCaseAndKeepFirstSpelling) {
  Headers h;
  h.Add("content-type", "a");
  h.Add("X-One", "1");
  h.Add("Content-Type", "b");
  EXPECT_EQ(h.Get("CONTENT-TYPE"), "a");
  EXPECT_EQ(h.Values("content-type").size(), 2u);
  h.Set("CONTENT-TYPE", "c");
  // Set replaced both content-type entries with one entry at the place of the first, keeping its
  // lower-case spelling, so two entries remain.
  ASSERT_EQ(h.All().size(), 2u);
  EXPECT_EQ(h.All()[0].first, "content-type");
  EXPECT_EQ(h.All()[0].second, "c");
  EXPECT_EQ(h.All()[1].first, "X-One");
  h.Del("x-one");
  EXPECT_FALSE(h.Has("X-One"));
  EXPECT_EQ(h.Get("missing"), "");
}

}  // namespace
}  // namespace hullwatch::platform::http
