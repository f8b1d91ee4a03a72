// Accept and Accept-Encoding negotiation over arbitrary header text (two halves split by a NUL).

#include "fuzz_util.h"
#include "platform/prom/negotiate.h"

namespace prom = hullwatch::platform::prom;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = hullwatch::fuzz::AsView(data, size);
  size_t nul = in.find('\0');
  std::string_view accept = in.substr(0, nul);
  std::string_view encoding = nul == std::string_view::npos ? in : in.substr(nul + 1);
  auto n = prom::NegotiateFormat(accept);
  HW_FUZZ_CHECK(!n.content_type.empty());
  auto e = prom::NegotiateEncoding(encoding);
  HW_FUZZ_CHECK(e == "identity" || e == "gzip" || e == "zstd");
  return 0;
}
