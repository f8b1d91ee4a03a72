#pragma once
// Helpers shared by the fuzz targets: splitting one input into several strings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hullwatch::fuzz {

inline std::string_view AsView(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at every `sep`; an input without one is a single piece.
inline std::vector<std::string> Split(std::string_view in, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = in.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(in.substr(start));
      return out;
    }
    out.emplace_back(in.substr(start, at - start));
    start = at + 1;
  }
}

// Crashes (so the fuzzer keeps the input) when an invariant fails.
#define HW_FUZZ_CHECK(cond)        \
  do {                             \
    if (!(cond)) __builtin_trap(); \
  } while (0)

}  // namespace hullwatch::fuzz
