#pragma once
// The server's own diagnostics: one line on standard error, stamped with the local time.
// Thread-safe (one write call per line).

#include <string_view>

namespace hullwatch::platform::http::internal {

void Diagnose(std::string_view message);

}  // namespace hullwatch::platform::http::internal
