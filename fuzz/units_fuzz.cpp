// Byte sizes and durations: parsing never crashes, and a printed duration parses back.

#include "fuzz_util.h"
#include "logger/bytesize.h"
#include "platform/text/go_format.h"

namespace text = hullwatch::platform::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = hullwatch::fuzz::AsView(data, size);
  if (auto bytes = hullwatch::logger::ParseBytes(in)) {
    HW_FUZZ_CHECK(hullwatch::logger::ClampSize(*bytes) >= 0);
  }
  if (auto d = text::ParseDuration(in)) {
    auto printed = text::FormatDuration(*d);
    auto again = text::ParseDuration(printed);
    HW_FUZZ_CHECK(again && *again == *d);
  }
  return 0;
}
