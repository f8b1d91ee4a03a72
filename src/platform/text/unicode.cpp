/*
 * Tests membership in a graphic-character table: printable ASCII is answered directly, nothing
 * else below U+00A0 qualifies, and the rest is a binary search over ranges sorted by lo.
 */
#include "platform/text/unicode.h"

#include <algorithm>
#include <iterator>

namespace hullwatch::platform::text {
namespace {

struct Range {
  int32_t lo;
  int32_t hi;
};

constexpr Range kGraphic[] = {
#include "platform/text/graphic_table.inc"
};

}  // namespace

bool IsGraphic(int32_t r) {
  if (r >= 0x20 && r < 0x7F) return true;
  if (r < 0xA0) return false;
  auto it = std::upper_bound(std::begin(kGraphic), std::end(kGraphic), r,
                             [](int32_t v, const Range& range) { return v < range.lo; });
  return it != std::begin(kGraphic) && r <= std::prev(it)->hi;
}

}  // namespace hullwatch::platform::text
