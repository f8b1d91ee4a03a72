/*
 * Tests the landing page. NewLandingPage renders the CSS, name, links and version into a page
 * once, and Page() returns that text. The handler serves the page only at exactly "/" for any
 * method, and answers a plain-text 404 elsewhere. Values go in unescaped and are not expanded
 * again. An empty CSS string selects DefaultCSS. RenderLandingPage returns template parse and
 * execution errors as text.
 */
#include "server/landpage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "extras_fakes.h"
#include "support/golden.h"

namespace hullwatch::server {
namespace {

using testing::FakeWriter;
using testing::MakeRequest;

// HW_SOURCE_DIR must be defined by the build, so the golden file is found from the source tree and
// not from the working directory.
const char* kGolden = HW_SOURCE_DIR "/tests/unit/server/testdata/landing_page.golden.html";

// Only the metrics link varies, so tests can check that a custom metrics path appears in the list.
std::vector<LandingPageLinks> DefaultLinks(std::string metrics_path = "/metrics") {
  return {{std::move(metrics_path), "Metrics"}, {"/healthz", "Health Check"}};
}

std::string Render(std::string css, std::string name, std::vector<LandingPageLinks> links,
                   std::string version) {
  auto h = NewLandingPage(std::move(css), std::move(name), std::move(links), std::move(version));
  EXPECT_TRUE(h.has_value()) << h.error().Text();
  // Returning "" on failure lets the later checks fail instead of dereferencing an empty result.
  return h ? h->Page() : "";
}

// What sits between two markers, or "" when either is missing.
std::string Between(const std::string& s, std::string_view open, std::string_view close) {
  size_t a = s.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  size_t b = s.find(close, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

TEST(LandingPage, DefaultsMatchGoldenPage) {
  std::string page = Render("", "hullwatch", DefaultLinks(), "1.0.0");
  // Compares the full default render with the stored golden file, so any change to the markup or
  // built-in CSS shows up here.
  testkit::ExpectGolden(kGolden, page);
}

TEST(LandingPage, StructureInOrder) {
  std::string page = Render("", "hullwatch", DefaultLinks("/stats"), "2.5.0");
  // The page begins with a newline before the doctype.
  EXPECT_TRUE(page.starts_with("\n<!DOCTYPE html>"));
  const char* in_order[] = {
      "<html>",
      "<head>",
      "<meta charset=\"UTF-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
      "<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">",
      "<title>hullwatch</title>",
      "<style>",
      "</style>",
      "</head>",
      "<body>",
      "<h1>hullwatch</h1>",
      "<ul>",
      "<li><a href=\"/stats\">Metrics</a></li>",
      "<li><a href=\"/healthz\">Health Check</a></li>",
      "</ul>",
      "<p class=\"version\">Version: 2.5.0</p>",
      "</body>",
      "</html>",
  };
  size_t at = 0;
  for (const char* part : in_order) {
    SCOPED_TRACE(part);
    size_t found = page.find(part, at);
    ASSERT_NE(found, std::string::npos);
    // Moving the search start one past the last match makes each part be found after the previous
    // one began, which enforces the listed order.
    at = found + 1;
  }
}

TEST(LandingPage, EmptyLinksGiveAnEmptyList) {
  std::string page = Render("", "hullwatch", {}, "1.0.0");
  std::string list = Between(page, "<ul>", "</ul>");
  // Only whitespace may sit between the list tags when there are no links.
  EXPECT_EQ(list.find_first_not_of(" \t\r\n"), std::string::npos) << list;
  EXPECT_NE(page.find("<ul>"), std::string::npos);
}

TEST(LandingPage, CustomStyleSheetReplacesBuiltIn) {
  std::string page = Render("h1 { color: red; }", "hullwatch", DefaultLinks(), "1.0.0");
  EXPECT_EQ(Between(page, "<style>", "</style>"), "h1 { color: red; }");
  // The default sheet's colour is missing, so a custom sheet replaces the built-in one rather than
  // being added to it.
  EXPECT_EQ(page.find("#6e7dff"), std::string::npos);
  // With an empty CSS string the built-in sheet is embedded word for word.
  EXPECT_NE(Render("", "n", {}, "v").find(DefaultCSS()), std::string::npos);
}

TEST(LandingPage, ValuesAreInsertedUnescaped) {
  // Markup and ampersands in the name, link, label and version come out exactly as given, with
  // nothing escaped.
  std::string page = Render("", "a<b>c", {{"/x?a=1&b=2", "<em>E</em>"}}, "1 & <2>");
  EXPECT_NE(page.find("<title>a<b>c</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>a<b>c</h1>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"/x?a=1&b=2\"><em>E</em></a>"), std::string::npos);
  EXPECT_NE(page.find("Version: 1 & <2></p>"), std::string::npos);
}

// A value holding template syntax is data, not a second template.
TEST(LandingPage, TemplateSyntaxInValuesIsNotExpanded) {
  std::string page = Render("", "{{.Version}}", {}, "9");
  EXPECT_NE(page.find("<h1>{{.Version}}</h1>"), std::string::npos);
}

TEST(LandingPage, RenderErrorsAreReturned) {
  // This config is valid, so the only failures come from the template text itself.
  LandingPageConfig config{"css", "n", {}, "v"};
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"{{range .Links}}", "template: landingPage:1: unexpected EOF"},
      {"{{.Nope}}",
       "template: landingPage:1:2: executing \"landingPage\" at <.Nope>: can't evaluate field Nope "
       "in type server.LandingPageConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A template that never closes fails at parse time, and an unknown field fails during
    // execution.
    auto page = RenderLandingPage(c.text, config);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().Text(), c.want);
  }
}

// The look the built-in sheet must give; each entry is a rule the page cannot do without.
TEST(LandingPage, BuiltInStyleSheetCarriesTheLook) {
  const std::string& css = DefaultCSS();
  const char* needed[] = {
      "linear-gradient(45deg, #6e7dff, #00b5e2",
      "8s ease-in-out infinite alternate",
      "font-family: Arial, sans-serif",
      "font-size: 4.5em",
      "translateY(-10px)",
      "backdrop-filter: blur(10px)",
      "rgba(255, 255, 255, 0.15)",
      "max-width: 600px",
      "translateY(-5px) scale(1.05)",
      "rgba(255, 255, 255, 0.25)",
      "scale(1.1)",
      "p.version",
      "@media (max-width: 768px)",
      "font-size: 3.5em",
      "h2 {",
      "button {",
  };
  for (const char* rule : needed) {
    EXPECT_NE(css.find(rule), std::string::npos) << rule;
  }
}

// Only the exact path "/" gets the page, whatever the method or query; a trailing slash or any
// other path gets a 404.
TEST(LandingPageHandler, ServesThePageOnlyAtTheRoot) {
  auto h = NewLandingPage("", "hullwatch", DefaultLinks(), "1.0.0");
  ASSERT_TRUE(h.has_value());
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    bool page;
  };
  const Case cases[] = {
      {"GET", "/", "", true},
      {"POST", "/", "", true},
      {"HEAD", "/", "", true},
      {"DELETE", "/", "x=1", true},
      {"GET", "/index.html", "", false},
      {"GET", "/metrics/", "", false},
      {"GET", "/healthz/", "", false},
      {"POST", "/nope", "a=b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + "?" + c.query);
    FakeWriter w;
    (*h)(w, MakeRequest(c.method, c.path, c.query));
    if (c.page) {
      EXPECT_EQ(w.status, 200);
      EXPECT_EQ(w.sent_headers.Get("Content-Type"), "text/html; charset=UTF-8");
      // The handler writes the same text Page() returns, so it serves the page rendered at
      // construction.
      EXPECT_EQ(w.body, h->Page());
    } else {
      EXPECT_EQ(w.status, 404);
      EXPECT_EQ(w.sent_headers.Get("Content-Type"), "text/plain; charset=utf-8");
      // A 404 also sets nosniff along with the plain-text type.
      EXPECT_EQ(w.sent_headers.Get("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(w.body, "404 page not found\n");
    }
  }
}

}  // namespace
}  // namespace hullwatch::server
