/*
 * Tests the small template engine that renders pages from TemplateData. TemplateData is a tree:
 * type_name is used only in error text, text holds printable fields, and lists holds the children
 * a range walks. Page builds a landing-page record with two ordered links and one empty list. The
 * tests cover rendering, output that is not escaped, parse errors that give the template name and
 * line, and execution errors that also give a column and the type that lacks the field.
 */
#include "server/text_template.h"

#include <gtest/gtest.h>

namespace hullwatch::server {
namespace {

TemplateData Page() {
  TemplateData d;
  d.type_name = "server.LandingPageConfig";
  d.text = {{"Name", "hullwatch"}, {"Version", "1.2.3"}};
  // Each link is its own TemplateData with its own type name, so inside a range, errors name the
  // link type.
  for (auto [address, text] : {std::pair{"/metrics", "Metrics"}, {"/healthz", "Health Check"}}) {
    TemplateData link;
    link.type_name = "server.LandingPageLinks";
    link.text = {{"Address", address}, {"Text", text}};
    d.lists["Links"].push_back(link);
  }
  // Indexing the map creates an empty list, so ranging over None renders nothing instead of
  // failing as a missing field.
  d.lists["None"];
  return d;
}

TEST(TextTemplate, Renders) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // Trim markers: "{{-" eats the spaces, newline and tab before the action, and "-}}" eats the
  // newline and spaces after it, leaving "ahullwatchb". A minus outside the braces is plain text.
  // The "}}" inside a comment does not close the action. After a range ends, the dot is the outer
  // record again.
  const Case cases[] = {
      {"plain text", "no actions\n", "no actions\n"},
      {"field", "<h1>{{.Name}}</h1> v{{ .Version }}", "<h1>hullwatch</h1> v1.2.3"},
      {"range in order", "{{range .Links}}[{{.Text}}={{.Address}}]{{end}}",
       "[Metrics=/metrics][Health Check=/healthz]"},
      {"empty range", "<ul>{{range .None}}<li>{{.X}}</li>{{end}}</ul>", "<ul></ul>"},
      {"trim markers", "a  \n\t{{- .Name -}}\n  b", "ahullwatchb"},
      {"minus without space is not a trim", "{{.Name}}-x", "hullwatch-x"},
      {"comment", "a{{/* }} not the end */}}b", "ab"},
      {"text after range", "{{range .Links}}{{end}}tail", "tail"},
      {"outer field inside text around range", "{{.Name}}:{{range .Links}}.{{end}}:{{.Name}}",
       "hullwatch:..:hullwatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = TextTemplate::Parse("t", c.text);
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    std::string out;
    auto done = t->Execute(out, Page());
    ASSERT_TRUE(done.has_value()) << done.error().Text();
    EXPECT_EQ(out, c.want);
  }
}

// Quotes, ampersands and angle brackets pass through as given, so the data must already be safe
// for the page it goes into.
TEST(TextTemplate, InsertsMarkupUnescaped) {
  TemplateData d;
  d.text = {{"Name", "a<b>c & \"d\" 'e'"}};
  auto t = TextTemplate::Parse("t", "{{.Name}}");
  ASSERT_TRUE(t.has_value());
  std::string out;
  ASSERT_TRUE(t->Execute(out, d).has_value());
  EXPECT_EQ(out, "a<b>c & \"d\" 'e'");
}

TEST(TextTemplate, ParseErrorsNameTheTemplateAndLine) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"a\n{{.Name", "template: landingPage:2: unclosed action"},
      {"{{range .Links}}\n\n", "template: landingPage:3: unexpected EOF"},
      {"x\n{{end}}", "template: landingPage:2: unexpected {{end}}"},
      {"{{}}", "template: landingPage:1: missing value for command"},
      {"{{range}}{{end}}", "template: landingPage:1: missing value for range"},
      {"{{html .Name}}", "template: landingPage:1: function \"html\" not defined"},
      {"{{.Name extra}}", "template: landingPage:1: unexpected \"extra\" in operand"},
      {"{{\"lit\"}}", "template: landingPage:1: unexpected \"\\\"\" in command"},
      {"{{/* open }}", "template: landingPage:1: unclosed action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = TextTemplate::Parse("landingPage", c.text);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Text(), c.want);
  }
}

TEST(TextTemplate, ExecutionErrorsStopTheOutput) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"ok {{.Missing}}",
       "template: t:1:5: executing \"t\" at <.Missing>: can't evaluate field Missing in type "
       "server.LandingPageConfig"},
      {"{{range .Links}}\n{{.Name}}{{end}}",
       "template: t:2:2: executing \"t\" at <.Name>: can't evaluate field Name in type "
       "server.LandingPageLinks"},
      {"{{.Links}}",
       "template: t:1:2: executing \"t\" at <.Links>: can't print field Links in type "
       "server.LandingPageConfig"},
      {"{{range .Name}}{{end}}",
       "template: t:1:2: executing \"t\" at <.Name>: can't range over field Name in type "
       "server.LandingPageConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = TextTemplate::Parse("t", c.text);
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    std::string out;
    auto done = t->Execute(out, Page());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace hullwatch::server
