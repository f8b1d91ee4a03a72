#pragma once
// URI checks. Pure and thread-safe.

#include <string_view>
#include <tl/expected.hpp>

#include "platform/text/error.h"

namespace hullwatch::utils {

// Accepts an absolute http or https URI (scheme case-insensitive). Errors:
// "invalid URI format: <parser error>" and "unsupported scheme: <scheme>".
tl::expected<void, Error> ValidateURI(std::string_view uri);

}  // namespace hullwatch::utils
