/*
 * Checks the metric family encoders in every output form. EncodeText is compared with a golden
 * exposition file. The length-delimited protobuf form is decoded back the way a scraper reads it
 * and compared field by field. The multi-line and compact protobuf text forms are compared with
 * exact strings. GoldenFamilies supplies escaping cases, special floats and all three value types,
 * plus a family with no samples that must not appear.
 */
#include "platform/prom/encode.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "metrics.pb.h"
#include "support/golden.h"

namespace hullwatch::platform::prom {
namespace {

namespace pb = io::prometheus::client;

// NaN never equals itself, so tests compare it with isnan instead of equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Escaping, every value form and every type, plus an empty family that must not show.
std::vector<MetricFamily> GoldenFamilies() {
  // Help and label values hold a backslash, quotes and a line feed to exercise escaping. c_mixed
  // lists NaN, both infinities, negative zero and both small and large magnitudes. d_empty must
  // stay last, because the delimited test indexes families by the decoded position.
  return {
      {"a_requests_total",
       "Counts \\ things\nacross \"lines\"",
       ValueType::Counter,
       {{{{"path", "/x\"y\\z\nw"}}, 1}, {{{"path", "plain ü"}}, 12.5}}},
      {"b_bytes", "Memory usage in bytes", ValueType::Gauge, {{{}, 1e6}}},
      {"c_mixed",
       "",
       ValueType::Untyped,
       {{{{"id", "1"}, {"name", "a"}}, 1.23456789e8},
        {{{"id", "2"}, {"name", "b"}}, kNaN},
        {{{"id", "3"}, {"name", "c"}}, kInf},
        {{{"id", "4"}, {"name", "d"}}, -kInf},
        {{{"id", "5"}, {"name", "e"}}, -0.0},
        {{{"id", "6"}, {"name", "f"}}, -1},
        {{{"id", "7"}, {"name", "g"}}, 0.0001},
        {{{"id", "8"}, {"name", "h"}}, 1e-5},
        {{{"id", "9"}, {"name", "i"}}, 100000}}},
      {"d_empty", "never shown", ValueType::Gauge, {}},
  };
}

TEST(EncodeText, MatchesGoldenExposition) {
  // HW_SOURCE_DIR is joined to the path by literal concatenation, so the golden file is found in
  // the source tree whatever the working directory.
  testkit::ExpectGolden(HW_SOURCE_DIR "/tests/unit/platform/prom/testdata/exposition.txt",
                        EncodeText(GoldenFamilies()));
}

TEST(EncodeText, NoFamiliesGiveAnEmptyBody) { EXPECT_EQ(EncodeText({}), ""); }

// Reads length-delimited messages the way a scraper does.
std::vector<pb::MetricFamily> DecodeDelimited(const std::string& body) {
  // Each message is preceded by its byte length as a varint. PushLimit stops parsing at that
  // length so the next message is not consumed, and PopLimit restores the outer bound.
  std::vector<pb::MetricFamily> out;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()),
                                            static_cast<int>(body.size()));
  pb::MetricFamily mf;
  uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    auto limit = in.PushLimit(static_cast<int>(size));
    mf.Clear();
    EXPECT_TRUE(mf.ParseFromCodedStream(&in));
    EXPECT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
    out.push_back(mf);
  }
  // ReadVarint32 fails at the end of the input, which ends the loop. Landing exactly on the body
  // size shows no trailing or truncated bytes remain.
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(body.size()));
  return out;
}

TEST(EncodeProtoDelimited, DecodesBackToTheFamilies) {
  const auto families = GoldenFamilies();
  const auto decoded = DecodeDelimited(Encode(families, Format::ProtoDelimited));
  // Only three families decode, so families[f] lines up with decoded[f] because the empty family
  // comes last.
  ASSERT_EQ(decoded.size(), 3u);  // the empty family is left out
  const pb::MetricType types[] = {pb::COUNTER, pb::GAUGE, pb::UNTYPED};
  for (std::size_t f = 0; f < decoded.size(); ++f) {
    SCOPED_TRACE(families[f].name);
    const auto& mf = decoded[f];
    EXPECT_EQ(mf.name(), families[f].name);
    EXPECT_TRUE(mf.has_help());
    EXPECT_EQ(mf.help(), families[f].help);
    EXPECT_TRUE(mf.has_type());
    EXPECT_EQ(mf.type(), types[f]);
    ASSERT_EQ(mf.metric_size(), static_cast<int>(families[f].samples.size()));
    for (int i = 0; i < mf.metric_size(); ++i) {
      const auto& m = mf.metric(i);
      const auto& want = families[f].samples[i];
      ASSERT_EQ(m.label_size(), static_cast<int>(want.labels.size()));
      for (int l = 0; l < m.label_size(); ++l) {
        EXPECT_EQ(m.label(l).name(), want.labels[l].name);
        EXPECT_EQ(m.label(l).value(), want.labels[l].value);
      }
      // The samples carry only labels and a value, so no timestamp may be encoded.
      EXPECT_FALSE(m.has_timestamp_ms());
      EXPECT_EQ(m.has_counter(), types[f] == pb::COUNTER);
      EXPECT_EQ(m.has_gauge(), types[f] == pb::GAUGE);
      EXPECT_EQ(m.has_untyped(), types[f] == pb::UNTYPED);
      // Exactly one value field is set per metric, matching the family type, so the value is read
      // from whichever one is present.
      double v = m.has_counter() ? m.counter().value()
                 : m.has_gauge() ? m.gauge().value()
                                 : m.untyped().value();
      // For the other values, signbit tells -0.0 apart from 0.0, since the two compare equal.
      if (std::isnan(want.value)) {
        EXPECT_TRUE(std::isnan(v));
      } else {
        EXPECT_EQ(v, want.value);
        EXPECT_EQ(std::signbit(v), std::signbit(want.value));
      }
    }
  }
}

TEST(EncodeProtoText, MultiLineAndCompactForms) {
  const std::vector<MetricFamily> families = {
      {"m", "h \"q\"", ValueType::Gauge, {{{{"a", "x\ty\x01"}, {"b", "\xc2\x85\xff"}}, 1.5}}},
      {"n", "", ValueType::Counter, {{{}, kNaN}, {{}, -kInf}}},
  };
  EXPECT_EQ(Encode(families, Format::ProtoText),
            "name: \"m\"\n"
            "help: \"h \\\"q\\\"\"\n"
            "type: GAUGE\n"
            "metric: {\n"
            "  label: {\n"
            "    name: \"a\"\n"
            "    value: \"x\\ty\\x01\"\n"
            "  }\n"
            "  label: {\n"
            "    name: \"b\"\n"
            "    value: \"\\u0085\\xff\"\n"
            "  }\n"
            "  gauge: {\n"
            "    value: 1.5\n"
            "  }\n"
            "}\n"
            "\n"
            "name: \"n\"\n"
            "help: \"\"\n"
            "type: COUNTER\n"
            "metric: {\n"
            "  counter: {\n"
            "    value: nan\n"
            "  }\n"
            "}\n"
            "metric: {\n"
            "  counter: {\n"
            "    value: -inf\n"
            "  }\n"
            "}\n"
            "\n");
  EXPECT_EQ(Encode(families, Format::ProtoCompactText),
            "name:\"m\" help:\"h \\\"q\\\"\" type:GAUGE metric:{label:{name:\"a\" "
            "value:\"x\\ty\\x01\"} label:{name:\"b\" value:\"\\u0085\\xff\"} gauge:{value:1.5}}\n"
            "name:\"n\" help:\"\" type:COUNTER metric:{counter:{value:nan}} "
            "metric:{counter:{value:-inf}}\n");
}

}  // namespace
}  // namespace hullwatch::platform::prom
