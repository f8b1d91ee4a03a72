#include "platform/prom/negotiate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace hullwatch::platform::prom {
namespace {

constexpr char kText[] = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";
constexpr char kDelimited[] =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited; escaping=underscores";
constexpr char kProto[] =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";

// The Accept headers a real Prometheus 2.42 sends, in file order.
std::vector<std::string> PrometheusAcceptHeaders() {
  std::ifstream in("/work/shared/fixtures/prometheus-accept-headers.txt");
  std::vector<std::string> headers;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Accept: ", 0) == 0) headers.push_back(line.substr(8));
  }
  return headers;
}

TEST(NegotiateFormat, RealPrometheusHeaders) {
  auto headers = PrometheusAcceptHeaders();
  if (headers.size() != 2) GTEST_SKIP() << "fixture of Prometheus Accept headers not found";
  // Default: OpenMetrics is preferred but never chosen, so text 0.0.4 wins.
  EXPECT_EQ(NegotiateFormat(headers[0]).content_type, kText);
  EXPECT_EQ(NegotiateFormat(headers[0]).format, Format::Text);
  // Native histograms: delimited protobuf first.
  EXPECT_EQ(NegotiateFormat(headers[1]).content_type, kDelimited);
  EXPECT_EQ(NegotiateFormat(headers[1]).format, Format::ProtoDelimited);
}

TEST(NegotiateFormat, Table) {
  const std::string proto = kProto;
  struct Case {
    std::string accept;
    Format format;
    std::string content_type;
  };
  const Case cases[] = {
      {"", Format::Text, kText},
      {proto + "delimited", Format::ProtoDelimited, kDelimited},
      {proto + "text", Format::ProtoText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text; "
       "escaping=underscores"},
      {proto + "compact-text", Format::ProtoCompactText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=underscores"},
      // Unknown encodings, other protos and other text versions select nothing.
      {proto + "json," + proto + "delimited;q=0.2", Format::ProtoDelimited, kDelimited},
      {"application/vnd.google.protobuf;proto=x.Y;encoding=delimited", Format::Text, kText},
      {"text/plain;version=0.0.5," + proto + "delimited;q=0.5", Format::ProtoDelimited, kDelimited},
      {"application/openmetrics-text;version=1.0.0", Format::Text, kText},
      // Higher quality first, whatever the order in the header.
      {"text/plain;q=0.5," + proto + "delimited", Format::ProtoDelimited, kDelimited},
      {proto + "delimited;q=0.4,text/plain;version=0.0.4;q=0.5", Format::Text, kText},
      // At equal quality a wildcard range comes after a named one.
      {"*/*;escaping=dots,text/plain", Format::Text, kText},
      {"text/*;escaping=values," + proto + "delimited", Format::ProtoDelimited, kDelimited},
      // The quality value is not trimmed: " 0.9" does not parse and counts as 0.
      {proto + "delimited;q= 0.9,text/plain;q=0.1", Format::Text, kText},
      // Escaping terms: known ones count, the last one seen wins, unknown ones are ignored.
      {"text/plain;version=0.0.4;escaping=allow-utf-8", Format::Text,
       "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8"},
      {"application/json;escaping=dots,application/xml;escaping=values;q=0.9,text/plain;q=0.8",
       Format::Text, "text/plain; version=0.0.4; charset=utf-8; escaping=values"},
      {"text/plain;escaping=bogus", Format::Text, kText},
      {proto + "delimited;escaping=dots", Format::ProtoDelimited,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=delimited; escaping=dots"},
      // Parameter names and media types are compared exactly.
      {"TEXT/PLAIN;escaping=dots", Format::Text,
       "text/plain; version=0.0.4; charset=utf-8; escaping=dots"},
      {"garbage,,;;/,a/b/c;escaping=values", Format::Text, kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    Negotiated n = NegotiateFormat(c.accept);
    EXPECT_EQ(n.format, c.format);
    EXPECT_EQ(n.content_type, c.content_type);
    EXPECT_EQ(n.content_type, n.content_type.substr(0, n.content_type.find("; escaping=")) +
                                  "; escaping=" + n.escaping);
  }
}

TEST(NegotiateEncoding, Table) {
  struct Case {
    std::string header, want;
  };
  const Case cases[] = {
      {"", "identity"},
      {"gzip", "gzip"},
      {"gzip, zstd", "gzip"},
      {"zstd, gzip", "gzip"},  // ties go to the earlier offer, not the earlier coding
      {"zstd", "zstd"},
      {"gzip;q=0.5, zstd", "zstd"},
      {"zstd;q=1.0, gzip;q=0.9", "zstd"},
      {"*", "identity"},
      {"*;q=0.5, zstd", "zstd"},
      {"gzip;q=0", "identity"},
      {"gzip;q=0, *", "identity"},
      {"br", "identity"},
      {"deflate, br;q=0.9, gzip;q=0.8", "gzip"},
      {"GZIP", "identity"},
      {"identity;q=0.5, gzip;q=0.6", "gzip"},
      {"gzip ;  q=0.7 ,zstd;q=0.71", "zstd"},
      // A parameter other than q ends the parse: the codings after it are not seen.
      {"br;level=1, gzip", "identity"},
      {"gzip;q=2", "identity"},
      {"gzip;q=0.00000000000000000000000000001", "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(NegotiateEncoding(c.header), c.want);
  }
}

}  // namespace
}  // namespace hullwatch::platform::prom

namespace hullwatch::platform::prom {
namespace {

// Arbitrary header text never crashes the parsers and always yields one of the offers.
TEST(Negotiate, ArbitraryHeadersYieldKnownAnswers) {
  const std::string alphabet = " ,;=/*.q0123456789eE+-\t\"xgzipstdtextplainescaping";
  std::mt19937 rng(1234);
  for (int round = 0; round < 20000; ++round) {
    std::string header(rng() % 40, ' ');
    for (char& c : header) c = alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(header);
    const auto encoding = NegotiateEncoding(header);
    EXPECT_TRUE(encoding == "identity" || encoding == "gzip" || encoding == "zstd");
    const auto n = NegotiateFormat(header);
    EXPECT_TRUE(n.escaping == "underscores" || n.escaping == "allow-utf-8" ||
                n.escaping == "dots" || n.escaping == "values");
    EXPECT_TRUE(n.content_type.ends_with("; escaping=" + n.escaping));
  }
}

}  // namespace
}  // namespace hullwatch::platform::prom
