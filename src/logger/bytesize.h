#pragma once
// Byte sizes as the max_size setting writes them: "10MB", "1.5k", "1,024kb", "10MiB".
// Pure functions; thread-safe.

#include <cstdint>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/text/error.h"

namespace hullwatch::logger {

// A number (digits, one point, commas as group separators) and a unit of k/m/g/t/p/e (powers of
// 1000) or ki/mi/... (powers of 1024), with an optional b, in any case, spaces allowed around
// the unit. Errors: `strconv.ParseFloat: parsing "x": invalid syntax`, `... value out of range`,
// "unhandled size name: <unit>", "too large: <input>" (2^64 bytes or more).
tl::expected<uint64_t, Error> ParseBytes(std::string_view text);

// The size limit of the log file is signed: sizes of 2^63 bytes or more become INT64_MAX.
int64_t ClampSize(uint64_t bytes);

}  // namespace hullwatch::logger
