#pragma once
// Whole-body compressors for the exposition. Pure and thread-safe.

#include <string>
#include <string_view>

namespace hullwatch::platform::prom {

// A complete gzip stream at zlib's default level (empty input gives an empty stream).
std::string GzipCompress(std::string_view data);
// A complete zstd frame at level 1.
std::string ZstdCompress(std::string_view data);

}  // namespace hullwatch::platform::prom
