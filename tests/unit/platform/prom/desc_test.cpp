/*
 * Tests metric descriptors and constant metrics. A Desc validates its name and labels when
 * constructed and keeps the error in Err(). String() renders a Desc for diagnostics.
 * NewConstMetric pairs a shared descriptor with a value type, a value and positional label values.
 * It refuses bad input with the exact error texts pinned here.
 */
#include "platform/prom/desc.h"

#include <gtest/gtest.h>

#include "platform/prom/metric.h"

namespace hullwatch::platform::prom {
namespace {

// Metric names accept letters, digits after the first character, underscores and colons. Label
// names are refused when empty, when starting with a digit, when containing a colon, or when
// starting with two underscores as in __name, while a single leading underscore is fine. Constant
// values must be valid UTF-8. A label name may appear only once across the variable and constant
// sets.
TEST(Desc, ValidationRefusesBadNamesWithTheirTexts) {
  struct Case {
    std::string name;
    std::vector<std::string> variable;
    std::map<std::string, std::string> constant;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"docker_container_up", {"name", "image", "state", "id"}, {}, ""},
      {"ns:sub_total", {"_x", "a1"}, {{"zone", "eu"}}, ""},
      {"", {}, {}, R"("" is not a valid metric name)"},
      {"0abc", {}, {}, R"("0abc" is not a valid metric name)"},
      {"a-b", {}, {}, R"("a-b" is not a valid metric name)"},
      {"m", {"__name"}, {}, R"("__name" is not a valid label name for metric "m")"},
      {"m", {"1a"}, {}, R"("1a" is not a valid label name for metric "m")"},
      {"m", {"a:b"}, {}, R"("a:b" is not a valid label name for metric "m")"},
      {"m", {""}, {}, R"("" is not a valid label name for metric "m")"},
      {"m", {}, {{"bad-name", "v"}}, R"("bad-name" is not a valid label name for metric "m")"},
      {"m", {}, {{"zone", "a\xff"}}, R"(label value "a\xff" is not valid UTF-8)"},
      {"m",
       {"zone"},
       {{"zone", "eu"}},
       R"(duplicate label names in constant and variable labels for metric "m")"},
      {"m",
       {"id", "id"},
       {},
       R"(duplicate label names in constant and variable labels for metric "m")"},
      // The name is checked before the labels.
      {"9", {"__x"}, {}, R"("9" is not a valid metric name)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The Desc is built even from bad input; the check result is read back only through Err().
    Desc d(c.name, "help", c.variable, c.constant);
    if (c.error.empty()) {
      EXPECT_FALSE(d.Err().has_value()) << d.Err()->Text();
    } else {
      ASSERT_TRUE(d.Err().has_value());
      EXPECT_EQ(d.Err()->Text(), c.error);
    }
  }
}

// Help and constant values are quoted with escapes. Constant labels appear sorted by name (app
// before zone), while variable labels keep their given order (name before id).
TEST(Desc, StringRendersQuotedNameHelpSortedConstantsAndVariables) {
  struct Case {
    Desc desc;
    std::string want;
  };
  const Case cases[] = {
      {Desc("docker_total_count", "Total number of containers", {}),
       R"(Desc{fqName: "docker_total_count", help: "Total number of containers", constLabels: {}, variableLabels: {}})"},
      {Desc("m", "Help \"q\"\n", {"name", "id"}, {{"zone", "a\"b"}, {"app", "x"}}),
       R"(Desc{fqName: "m", help: "Help \"q\"\n", constLabels: {app="x",zone="a\"b"}, variableLabels: {name,id}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.desc.String(), c.want);
  }
}

// Variable labels zeta and alpha take "z" and "a" by position, and mid comes from the constants.
// All three are then sorted by name into alpha, mid, zeta.
TEST(NewConstMetric, MergesConstantAndVariableLabelsSortedByName) {
  auto desc = std::make_shared<const Desc>("m", "h", std::vector<std::string>{"zeta", "alpha"},
                                           std::map<std::string, std::string>{{"mid", "c"}});
  auto m = NewConstMetric(desc, ValueType::Counter, 2.5, {"z", "a"});
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Labels(), (std::vector<LabelPair>{{"alpha", "a"}, {"mid", "c"}, {"zeta", "z"}}));
  EXPECT_EQ(m->Value(), 2.5);
  EXPECT_EQ(m->Type(), ValueType::Counter);
  // The metric holds the shared descriptor itself: the addresses match.
  EXPECT_EQ(&m->GetDesc(), desc.get());
}

// An invalid descriptor returns its own construction error. A wrong number of values reports the
// expected and actual counts along with the values in slice notation, which is []string(nil) when
// there are none. Invalid UTF-8 in a value and a null descriptor are refused as well.
TEST(NewConstMetric, RefusesWithErrorValues) {
  auto two = std::make_shared<const Desc>("m", "h", std::vector<std::string>{"name", "id"});
  auto invalid = std::make_shared<const Desc>("bad name", "h", std::vector<std::string>{});
  struct Case {
    std::shared_ptr<const Desc> desc;
    std::vector<std::string> values;
    std::string error;
  };
  const Case cases[] = {
      {invalid, {}, R"("bad name" is not a valid metric name)"},
      {two,
       {"a"},
       R"(inconsistent label cardinality: expected 2 label values but got 1 in []string{"a"})"},
      {two,
       {},
       R"(inconsistent label cardinality: expected 2 label values but got 0 in []string(nil))"},
      {two,
       {"a", "b", "c\n"},
       R"(inconsistent label cardinality: expected 2 label values but got 3 in []string{"a", "b", "c\n"})"},
      {two,
       {"ok",
        "a\xff"
        "b"},
       R"(label value "a\xffb" is not valid UTF-8)"},
      {nullptr, {}, "descriptor is nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto m = NewConstMetric(c.desc, ValueType::Gauge, 1, c.values);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Text(), c.error);
  }
  auto m = NewConstMetric(two, ValueType::Gauge, 1, {});
  ASSERT_FALSE(m.has_value());
  // Besides the full text, the cardinality error is recognised by its leading phrase through Is.
  EXPECT_TRUE(m.error().Is("inconsistent label cardinality"));
}

}  // namespace
}  // namespace hullwatch::platform::prom
