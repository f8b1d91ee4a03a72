// The daemon's answers: the container list and the statistics object, from arbitrary bodies.

#include "fuzz_util.h"
#include "metrics/decode.h"
#include "metrics/docker_client.h"

namespace metrics = hullwatch::metrics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = hullwatch::fuzz::AsView(data, size);
  auto list = metrics::DecodeContainerList(body);
  for (const auto& c : list.Containers) (void)c.ID.size();

  auto partial = metrics::DecodeStatsPartial(body);
  auto stats = metrics::DecodeStats(body);
  HW_FUZZ_CHECK(stats.has_value() == !partial.Err.has_value());

  auto scanned = metrics::ScanFirstValue(body);
  if (!scanned.err) HW_FUZZ_CHECK(scanned.begin < scanned.end && scanned.end <= body.size());
  (void)metrics::ReplaceInvalidUTF8(body);
  return 0;
}
