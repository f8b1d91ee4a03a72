/*
 * Builds the HTTP answer to a scrape from a gathering result. An error yields a plain-text 500.
 * Otherwise the Accept header picks the format and Content-Type, the families are encoded, and the
 * Accept-Encoding header picks gzip, zstd or no compression.
 */
#include "platform/prom/handler.h"

#include "platform/prom/compress.h"
#include "platform/prom/encode.h"
#include "platform/prom/negotiate.h"

namespace hullwatch::platform::prom {

Response RenderMetrics(const Registry::GatherResult& gathered, std::string_view accept,
                       std::string_view accept_encoding) {
  Response rsp;
  if (gathered.error) {
    // Nothing gathered is sent once anything went wrong.
    rsp.status = 500;
    rsp.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                   {"X-Content-Type-Options", "nosniff"}};
    rsp.body = "An error has occurred while serving metrics:\n\n" + gathered.error->Text() + "\n";
    return rsp;
  }
  Negotiated format = NegotiateFormat(accept);
  rsp.headers.emplace_back("Content-Type", format.content_type);
  std::string encoding = NegotiateEncoding(accept_encoding);
  rsp.body = Encode(gathered.families, format.format);
  if (encoding == "gzip") {
    rsp.body = GzipCompress(rsp.body);
  } else if (encoding == "zstd") {
    rsp.body = ZstdCompress(rsp.body);
  }
  // NegotiateEncoding returns only identity, gzip or zstd, so Content-Encoding is set exactly when
  // the body was compressed.
  if (encoding != "identity") rsp.headers.emplace_back("Content-Encoding", encoding);
  return rsp;
}

Response ServeMetrics(Registry& registry, std::string_view accept, std::string_view accept_encoding,
                      std::stop_token done) {
  return RenderMetrics(registry.Gather(std::move(done)), accept, accept_encoding);
}

}  // namespace hullwatch::platform::prom
