/*
 * Drives ServeMetrics end to end. A registry holding one ListCollector is gathered, encoded in the
 * format negotiated from Accept, and compressed per Accept-Encoding. Each Response's status,
 * headers and body are then checked. Gunzip and Unzstd undo compression so bodies can be compared
 * with the plain text or with Encode's delimited output. A gather error must give a fixed
 * plain-text 500, and an empty registry a complete but empty body.
 */
#include "platform/prom/handler.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "metrics.pb.h"
#include "platform/prom/encode.h"
#include "platform/prom/negotiate.h"
#include "test_collectors.h"

namespace hullwatch::platform::prom {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using testing::Gauge;
using testing::ListCollector;
using testing::MakeDesc;

// The text content type, escaping term included, which these tests expect for an empty Accept.
constexpr char kText[] = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";
// Ranks delimited protobuf first, ahead of OpenMetrics at 0.8, text at 0.5 and the wildcard at
// 0.1.
constexpr char kDelimitedAccept[] =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited,"
    "application/openmetrics-text;version=1.0.0;q=0.8,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

// Window bits 15 + 16 make inflate expect a gzip header and trailer instead of a zlib wrapper. The
// loop drains 4096-byte chunks until inflate stops returning Z_OK.
std::string Gunzip(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out;
  char buf[4096];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  // Only Z_STREAM_END shows the trailer was reached; any other code means the stream ended early
  // or was malformed.
  EXPECT_EQ(rc, Z_STREAM_END) << "incomplete gzip stream";
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip stream";
  inflateEnd(&zs);
  return out;
}

std::string Unzstd(const std::string& in) {
  // The frame header must record its content size, because the output buffer is sized from it in
  // one step.
  auto size = ZSTD_getFrameContentSize(in.data(), in.size());
  EXPECT_FALSE(size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN);
  std::string out(size, '\0');
  auto n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  // On a decompression error the result is emptied, so the body comparison fails against an empty
  // string.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

class ServeMetricsTest : public ::testing::Test {
 protected:
  // Registration happens in SetUp, so each test starts with a fresh registry holding the three
  // gauges.
  void SetUp() override { ASSERT_TRUE(registry_.Register(collector_)); }

  std::shared_ptr<const Desc> up_ = MakeDesc("docker_container_up", "Up", {"name", "id"});
  std::shared_ptr<const Desc> total_ = MakeDesc("docker_total_count", "Total");
  ListCollector collector_{
      {Gauge(up_, 1, {"web", "b1"}), Gauge(up_, 0, {"idle", "a2"}), Gauge(total_, 2)}};
  Registry registry_;
};

TEST_F(ServeMetricsTest, NoHeadersGivePlainText) {
  Response rsp = ServeMetrics(registry_, "", "");
  EXPECT_EQ(rsp.status, 200);
  EXPECT_EQ(rsp.headers, (Headers{{"Content-Type", kText}}));
  // Series come out sorted by label values, idle/a2 before web/b1, though the collector lists web
  // first. Labels inside a series are sorted by name, id before name.
  EXPECT_EQ(rsp.body,
            "# HELP docker_container_up Up\n"
            "# TYPE docker_container_up gauge\n"
            "docker_container_up{id=\"a2\",name=\"idle\"} 0\n"
            "docker_container_up{id=\"b1\",name=\"web\"} 1\n"
            "# HELP docker_total_count Total\n"
            "# TYPE docker_total_count gauge\n"
            "docker_total_count 2\n");
}

TEST_F(ServeMetricsTest, CompressedBodiesDecodeToTheSameExposition) {
  const std::string text = ServeMetrics(registry_, "", "").body;
  const std::string proto = Encode(registry_.Gather().families, Format::ProtoDelimited);
  struct Case {
    std::string accept, accept_encoding, encoding, plain;
  };
  // An empty Accept gives text and kDelimitedAccept gives delimited protobuf. zstd wins the fourth
  // case because gzip has q=0.5 and zstd the default 1. An empty Accept-Encoding sends the body
  // uncompressed with no Content-Encoding header.
  const Case cases[] = {
      {"", "gzip", "gzip", text},
      {"", "zstd", "zstd", text},
      {kDelimitedAccept, "gzip", "gzip", proto},
      {kDelimitedAccept, "gzip;q=0.5, zstd", "zstd", proto},
      {kDelimitedAccept, "", "identity", proto},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept_encoding + " / " + c.accept);
    Response rsp = ServeMetrics(registry_, c.accept, c.accept_encoding);
    EXPECT_EQ(rsp.status, 200);
    // The expected content type is taken from NegotiateFormat itself, so this checks header
    // assembly rather than negotiation.
    Headers want = {{"Content-Type", NegotiateFormat(c.accept).content_type}};
    if (c.encoding != "identity") want.emplace_back("Content-Encoding", c.encoding);
    EXPECT_EQ(rsp.headers, want);
    std::string body = c.encoding == "gzip"   ? Gunzip(rsp.body)
                       : c.encoding == "zstd" ? Unzstd(rsp.body)
                                              : rsp.body;
    EXPECT_EQ(body, c.plain);
  }
  // A gzip header that names no operating system, so the body is the same on every host.
  Response gz = ServeMetrics(registry_, "", "gzip");
  ASSERT_GT(gz.body.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(gz.body[9]), 255);
}

// Reads the body with the scraper's varint length framing and flattens each metric into a row of
// name, labels and gauge value. Reading gauge() works because all three families are gauges.
TEST_F(ServeMetricsTest, DelimitedBodyParsesAsMetricFamilies) {
  Response rsp = ServeMetrics(registry_, kDelimitedAccept, "");
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(rsp.body.data()),
                                            static_cast<int>(rsp.body.size()));
  io::prometheus::client::MetricFamily mf;
  std::vector<std::string> seen;
  uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    auto limit = in.PushLimit(static_cast<int>(size));
    mf.Clear();
    ASSERT_TRUE(mf.ParseFromCodedStream(&in));
    in.PopLimit(limit);
    for (const auto& m : mf.metric()) {
      std::string row = mf.name();
      for (const auto& lp : m.label()) row += " " + lp.name() + "=" + lp.value();
      seen.push_back(row + " " + std::to_string(static_cast<int>(m.gauge().value())));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"docker_container_up id=a2 name=idle 0",
                                            "docker_container_up id=b1 name=web 1",
                                            "docker_total_count 2"}));
}

// Two unlabeled gauges on one descriptor form a duplicate series, which makes gathering fail. The
// error text shows the second metric in compact form.
TEST(ServeMetrics, GatherErrorGivesPlainTextServerError) {
  auto d = MakeDesc("docker_total_count", "Total");
  ListCollector twice({Gauge(d, 1), Gauge(d, 2)});
  Registry reg;
  ASSERT_TRUE(reg.Register(twice));
  // Neither the Accept headers nor the families gathered before the error change the answer.
  for (const char* encoding : {"", "gzip", "zstd"}) {
    SCOPED_TRACE(encoding);
    // The delimited Accept and every encoding are ignored on error: the reply is always
    // uncompressed text with nosniff.
    Response rsp = ServeMetrics(reg, kDelimitedAccept, encoding);
    EXPECT_EQ(rsp.status, 500);
    EXPECT_EQ(rsp.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"},
                                    {"X-Content-Type-Options", "nosniff"}}));
    EXPECT_EQ(rsp.body,
              "An error has occurred while serving metrics:\n\n"
              "collected metric \"docker_total_count\" { gauge:{value:2}} was collected before "
              "with the same name and label values\n");
  }
}

// With no families, compressed responses are still whole streams with header and trailer that
// decode to nothing, not empty bodies.
TEST(ServeMetrics, NoFamiliesGiveAnEmptyButCompleteBody) {
  Registry reg;
  ListCollector nothing({});
  ASSERT_TRUE(reg.Register(nothing));
  Response plain = ServeMetrics(reg, "", "");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "");
  Response gz = ServeMetrics(reg, "", "gzip");
  EXPECT_EQ(gz.status, 200);
  EXPECT_FALSE(gz.body.empty());
  EXPECT_EQ(Gunzip(gz.body), "");
  Response zs = ServeMetrics(reg, "", "zstd");
  EXPECT_EQ(zs.status, 200);
  EXPECT_FALSE(zs.body.empty());
  EXPECT_EQ(Unzstd(zs.body), "");
}

}  // namespace
}  // namespace hullwatch::platform::prom
