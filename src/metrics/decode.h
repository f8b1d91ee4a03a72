#pragma once
// Pieces of the daemon-answer decoders (DecodeStats, DecodeContainerList in docker_client.h) that
// are worth testing alone. Pure functions, thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/error.h"

namespace hullwatch::metrics {

// Finds the first JSON value in `body` as a streaming JSON decoder reads it: what follows the
// value is not looked at. Errors carry the decoder's texts: "EOF" (nothing but white space),
// "unexpected EOF" (cut short), "invalid character '}' looking for beginning of value", ...
struct ScannedValue {
  std::size_t begin = 0;  // first byte of the value
  std::size_t end = 0;    // one past its last byte
  std::optional<Error> err;
};
ScannedValue ScanFirstValue(std::string_view body);

// Replaces each invalid UTF-8 sequence by U+FFFD, as the daemon's own JSON encoder would have.
std::string ReplaceInvalidUTF8(std::string_view s);

}  // namespace hullwatch::metrics
