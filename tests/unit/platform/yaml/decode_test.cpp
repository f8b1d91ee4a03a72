/*
 * Tests how YAML text is decoded into a bound record of typed fields, covering integer, text,
 * duration and boolean conversion, nulls, per-field errors, anchors and merge keys, and
 * document-level failures. Each case builds a fresh Fields, which starts from the exporter
 * defaults and binds its members into a Record. It then runs Unmarshal, or DecodeFirst, and
 * compares the whole struct afterwards, even when decoding failed. That way a test sees both what
 * the decoder assigned and what it left alone.
 */
#include "platform/yaml/decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

// Cases name only what they expect; an absent error means none.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hullwatch::platform::yaml {
namespace {

using namespace std::chrono_literals;

// A record shaped like the exporter's configuration, starting from its defaults.
struct Fields {
  // These defaults are what every case starts from; a field keeps its value unless the document
  // assigns it or a null empties it.
  std::string level = "debug";
  std::string log_path = "/var/log/exporter.log";
  std::string max_size = "10MB";
  std::chrono::nanoseconds max_age = 168h;
  std::string address = "127.0.0.1";
  int64_t port = 8080;
  std::string metrics_path = "/metrics";
  std::string scrape_uri;
  bool insecure = false;

  // The record holds pointers into this object, so the Fields that Bind is called on must outlive
  // the decode that writes through it. The names "logger.Config" and "exporter.Config" are the
  // type names that appear in the error texts below.
  Record Bind() {
    Record logging("logger.Config");
    logging.Text("level", &level)
        .Text("log_path", &log_path)
        .Text("max_size", &max_size)
        .Duration("max_age", &max_age);
    Record record("exporter.Config");
    // Key matching is exact, so "metricsPath" is camelCase while the other keys are snake_case,
    // and the case-variant keys in the tests are ignored.
    record.Nested("log", std::move(logging))
        .Text("address", &address)
        .Int("port", &port)
        .Text("metricsPath", &metrics_path)
        .Text("scrape_uri", &scrape_uri)
        .Bool("insecure", &insecure);
    return record;
  }

  // The defaulted comparison covers every member, so one EXPECT_EQ checks all fields at once.
  bool operator==(const Fields&) const = default;
};

// Lets gtest print both structs when a comparison fails; max_age is printed as a raw nanosecond
// count.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "{level=" << f.level << " log_path=" << f.log_path << " max_size=" << f.max_size
            << " max_age=" << f.max_age.count() << "ns address=" << f.address << " port=" << f.port
            << " metricsPath=" << f.metrics_path << " scrape_uri=" << f.scrape_uri
            << " insecure=" << f.insecure << "}";
}

struct Case {
  std::string yaml;
  Fields want;                       // after decoding
  std::optional<std::string> error;  // the decoder's error text
};

// Starts from the defaults and applies only the changes a case names, so each expectation lists
// just its differences.
template <class Mutator>
Fields With(Mutator m) {
  Fields f;
  m(f);
  return f;
}

// ASSERT_FALSE returns from RunCases as a whole, so one unexpected success stops the remaining
// cases in the list.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Fields got;
    // Each case gets a new Fields and a new Record, so no assignment leaks from one case into the
    // next.
    auto result = Unmarshal(c.yaml, got.Bind());
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().Text(), *c.error);
    } else {
      // gtest evaluates the streamed message only on failure, so error() is read only when there
      // is no value.
      EXPECT_TRUE(result.has_value()) << result.error().Text();
    }
    // This check also runs on error, so the fields decoded before and after a misfit are verified
    // too.
    EXPECT_EQ(got, c.want);
  }
}

TEST(Decode, ValuesByFieldKind) {
  // Integers accept hex, binary, both octal forms, underscores, and floats truncated toward zero.
  // For example 2.9 gives 2, -2.9 gives -2 and 1e3 gives 1000. String fields take any scalar as
  // its text. Booleans accept yes, Y and ON, and the last duplicate key wins. A bare integer
  // duration counts nanoseconds, so 168 gives 168ns and 1.9 gives 1ns.
  RunCases({
      {"port: 9100\n", With([](Fields& f) { f.port = 9100; })},
      {"port: 0x1F", With([](Fields& f) { f.port = 31; })},
      {"port: 0b101", With([](Fields& f) { f.port = 5; })},
      {"port: 017", With([](Fields& f) { f.port = 15; })},
      {"port: 0o17", With([](Fields& f) { f.port = 15; })},
      {"port: -1_000", With([](Fields& f) { f.port = -1000; })},
      {"port: 2.9", With([](Fields& f) { f.port = 2; })},
      {"port: -2.9", With([](Fields& f) { f.port = -2; })},
      {"port: 1e3", With([](Fields& f) { f.port = 1000; })},
      {"port: 9223372036854775807", With([](Fields& f) { f.port = INT64_MAX; })},
      {"port: !!float 3", With([](Fields& f) { f.port = 3; })},
      {"scrape_uri: 1024\naddress: 2001-12-14\nmetricsPath: ~x", With([](Fields& f) {
         f.scrape_uri = "1024";
         f.address = "2001-12-14";
         f.metrics_path = "~x";
       })},
      {"log:\n  level: true\n  max_size: 1024\n  log_path: 'a b'\n  max_age: 168h",
       With([](Fields& f) {
         f.level = "true";
         f.max_size = "1024";
         f.log_path = "a b";
       })},
      {"log: {max_age: 168}", With([](Fields& f) { f.max_age = 168ns; })},
      {"log: {max_age: 1h30m}", With([](Fields& f) { f.max_age = 90min; })},
      {"log: {max_age: \"30m\"}", With([](Fields& f) { f.max_age = 30min; })},
      {"log: {max_age: 1.9}", With([](Fields& f) { f.max_age = 1ns; })},
      {"log: {max_age: 0}", With([](Fields& f) { f.max_age = 0ns; })},
      {"insecure: yes", With([](Fields& f) { f.insecure = true; })},
      {"insecure: Y", With([](Fields& f) { f.insecure = true; })},
      {"insecure: ON", With([](Fields& f) { f.insecure = true; })},
      {"insecure: true\ninsecure: off", Fields{}},
      {"scrape_uri: http://h:9/m\nmetricspath: /x\nMetricsPath: /y\nother: [1, 2]",
       With([](Fields& f) { f.scrape_uri = "http://h:9/m"; })},
      {"metricsPath: /custom", With([](Fields& f) { f.metrics_path = "/custom"; })},
      {"port: 1\nport: 2", With([](Fields& f) { f.port = 2; })},
      {"log: {level: info, level: warn}", With([](Fields& f) { f.level = "warn"; })},
      {"address: |\n  5\n", With([](Fields& f) { f.address = "5\n"; })},
  });
}

TEST(Decode, NullsEmptyTheirFields) {
  // A null empties its field to the zero value. On the nested "log" key it clears all four of the
  // record's defaults, not just the keys it would hold. A quoted 'null' is ordinary text.
  RunCases({
      {"log:\n", With([](Fields& f) {
         f.level = f.log_path = f.max_size = "";
         f.max_age = 0ns;
       })},
      {"log: ~\nport: 1", With([](Fields& f) {
         f.level = f.log_path = f.max_size = "";
         f.max_age = 0ns;
         f.port = 1;
       })},
      {"port: null\naddress: Null\ninsecure: NULL\nmetricsPath:", With([](Fields& f) {
         f.port = 0;
         f.address = "";
         f.metrics_path = "";
       })},
      {"log: {max_age: ~}", With([](Fields& f) { f.max_age = 0ns; })},
      {"address: 'null'", With([](Fields& f) { f.address = "null"; })},
  });
}

TEST(Decode, MisfitsKeepTheFieldAndAreListedInDocumentOrder) {
  // A misfit leaves its field untouched while the other keys still decode, and each misfit adds
  // one line to the error. Values longer than ten characters are cut to seven plus "...":
  // `abcdefghij` has ten and stays whole, `abcdefghijk` has eleven and is cut. Collections show
  // only their tag. An explicit tag decides the kind, so !!str 9100 is refused for an int while
  // !!int 5 is accepted as text.
  RunCases({
      {"port: \"9100\"\naddress: 0.0.0.0", With([](Fields& f) { f.address = "0.0.0.0"; }),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `9100` into int64"},
      {"log:\n  max_age: 7d\n  level: info", With([](Fields& f) { f.level = "info"; }),
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `7d` into time.Duration"},
      {"insecure: \"yes\"", Fields{},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `yes` into bool"},
      {"insecure: 1", Fields{},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
      {"port: 'abcdefghij'\ninsecure: 'abcdefghijk'\nlog: {max_age: 2001-12-14}", Fields{},
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `abcdefghij` into int64\n"
       "  line 2: cannot unmarshal !!str `abcdefg...` into bool\n"
       "  line 3: cannot unmarshal !!timestamp `2001-12-14` into time.Duration"},
      {"port: [1]\naddress: {a: 1}\nlog: text\ninsecure: !custom yes", Fields{},
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into int64\n"
       "  line 2: cannot unmarshal !!map into string\n"
       "  line 3: cannot unmarshal !!str `text` into logger.Config\n"
       "  line 4: cannot unmarshal !custom `yes` into bool"},
      {"port: 9223372036854775808\nport2: 1\nlog: {max_age: .inf}", Fields{},
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!int `9223372...` into int64\n"
       "  line 3: cannot unmarshal !!float `.inf` into time.Duration"},
      {"port: !!str 9100\naddress: !!int 5", With([](Fields& f) { f.address = "5"; }),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `9100` into int64"},
      {"port: |\n  5\n", Fields{},
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `5\n` into int64"},
      {"port: "
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       Fields{},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str "
       "`\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...` into int64"},
      {"hello", Fields{},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into exporter.Config"},
      {"- port: 1", Fields{},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into exporter.Config"},
  });
}

TEST(Decode, AnchorsAliasesAndMergeKeys) {
  // Keys that no field uses, such as base, defaults and d, are skipped, but their anchors can
  // still be aliased. A misfit reached through a merge is reported at the line of the anchored
  // map. Quoting "<<" makes it a plain key, not a merge. Merging 5 fails while port still decodes,
  // but a list holding a non-map applies none of its maps.
  RunCases({
      {"base: &b 9100\nport: *b", With([](Fields& f) { f.port = 9100; })},
      {"defaults: &d {level: info, max_size: 1MB}\nlog:\n  <<: *d\n  level: warn",
       With([](Fields& f) {
         f.level = "warn";
         f.max_size = "1MB";
       })},
      // Explicit keys win over merged ones wherever the merge key stands.
      {"d: &d {port: 1, address: a}\nport: 2\n<<: *d", With([](Fields& f) {
         f.port = 2;
         f.address = "a";
       })},
      // In a list, earlier maps win over later ones.
      {"a: &a {port: 1}\nb: &b {port: 2, address: b}\n<<: [*a, *b]", With([](Fields& f) {
         f.port = 1;
         f.address = "b";
       })},
      {"a: &a {port: 1}\nb: &b {<<: *a, address: b}\n<<: *b", With([](Fields& f) {
         f.port = 1;
         f.address = "b";
       })},
      {"<<: {port: 5}\n\"<<\": {port: 6}", With([](Fields& f) { f.port = 5; })},
      {"l: &l {max_age: 1s}\nlog: *l", With([](Fields& f) { f.max_age = 1s; })},
      {"x: &x {port: '1'}\n<<: *x", Fields{},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `1` into int64"},
      {"<<: 5\nport: 1", With([](Fields& f) { f.port = 1; }),
       "yaml: map merge requires map or sequence of maps as the value"},
      {"<<: [{port: 1}, 5]", Fields{},
       "yaml: map merge requires map or sequence of maps as the value"},
  });
}

TEST(Decode, ExcessiveMergingEndsQuickly) {
  // Forty levels each merge the previous one three times, which is 3^39 expansions of a0 if
  // followed fully. The test can only finish if the decoder gives up with the aliasing error
  // first.
  std::string doc = "a0: &a0 {port: 1}\n";
  for (int i = 1; i < 40; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [" + prev + ", " + prev +
           ", " + prev + "]}\n";
  }
  doc += "<<: *a39\n";
  Fields got;
  auto result = Unmarshal(doc, got.Bind());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "yaml: document contains excessive aliasing");
}

TEST(Decode, DocumentsAndSyntaxErrors) {
  struct DocCase {
    std::string yaml;
    std::optional<int> port;         // nullopt: unchanged
    std::string unmarshal_error;     // empty: success
    std::string decode_first_error;  // empty: success
  } cases[] = {
      {"", std::nullopt, "", "EOF"},
      {"# only a comment\n\n# and another\n", std::nullopt, "", "EOF"},
      {"---\n", std::nullopt, "", ""},
      {"~\n", std::nullopt, "", ""},
      {"port: 1\n---\nport: 2\n---\n[", 1, "", ""},
      {"port: 1\naddress: b: c\n", std::nullopt, "yaml: line 2: ", "yaml: line 2: "},
      {"port: 1\nlog:\n  level: x\n level: y\n", std::nullopt, "yaml: line 4: ", "yaml: line 4: "},
      {"port: \"9100\n", std::nullopt, "yaml: line 1: ", "yaml: line 1: "},
      {"port: *nope\n", std::nullopt, "yaml: line 1: unknown anchor 'nope' referenced",
       "yaml: line 1: unknown anchor 'nope' referenced"},
      {"a: &a [*a]\n", std::nullopt, "yaml: line 1: unknown anchor 'a' referenced",
       "yaml: line 1: unknown anchor 'a' referenced"},
      // Invalid UTF-8 once sent the parser's directive scanner into an endless loop.
      {"%a\xff\n", std::nullopt, "yaml: line 1: invalid UTF-8 in the input",
       "yaml: line 1: invalid UTF-8 in the input"},
      {"port: 1\naddress: \"\xc3\"\n", std::nullopt, "yaml: line 2: invalid UTF-8 in the input",
       "yaml: line 2: invalid UTF-8 in the input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    for (bool first : {false, true}) {
      Fields got;
      auto result = first ? DecodeFirst(c.yaml, got.Bind()) : Unmarshal(c.yaml, got.Bind());
      const std::string& want = first ? c.decode_first_error : c.unmarshal_error;
      if (want.empty()) {
        EXPECT_TRUE(result.has_value()) << result.error().Text();
      } else {
        ASSERT_FALSE(result.has_value());
        // Syntax messages are matched by their "yaml: line N: " prefix only, since the text after
        // it is the parser's own wording.
        EXPECT_TRUE(result.error().Text().starts_with(want)) << result.error().Text();
        EXPECT_GT(result.error().Text().size(), want.size() - 1);
      }
      // A nullopt port means the default 8080 must survive.
      EXPECT_EQ(got.port, c.port.value_or(8080));
    }
  }
}

}  // namespace
}  // namespace hullwatch::platform::yaml
