// The daemon's answers: the container list and the statistics object, from arbitrary bodies.

#include "fuzz_util.h"
#include "metrics/decode.h"
#include "metrics/docker_client.h"
#include "platform/text/utf8.h"

namespace metrics = hullwatch::metrics;

// Every input is decoded both as a container list and as a statistics object. Touching each ID
// keeps the list results from being discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = hullwatch::fuzz::AsView(data, size);
  auto list = metrics::DecodeContainerList(body);
  for (const auto& c : list.Containers) (void)c.ID.size();

  auto partial = metrics::DecodeStatsPartial(body);
  auto stats = metrics::DecodeStats(body);
  // Full and partial decoding must agree: DecodeStats succeeds exactly when DecodeStatsPartial
  // reports no error.
  HW_FUZZ_CHECK(stats.has_value() == !partial.Err.has_value());
  // Whatever the input bytes are, ToValidUTF8 must produce text that ValidUTF8 accepts.
  HW_FUZZ_CHECK(hullwatch::platform::text::ValidUTF8(hullwatch::platform::text::ToValidUTF8(body)));
  return 0;
}
