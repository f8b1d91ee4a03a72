#pragma once
// The health answer of "/healthz": a small JSON document saying the process is up. Stateless and
// thread-safe.

#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace hullwatch::server {

// One JSON object {"status":...,"message":...} followed by "\n", escaped as Go's json.Encoder
// does (including \u003c \u003e \u0026 \u2028 \u2029, and \ufffd for invalid UTF-8).
std::string EncodeHealthz(std::string_view status, std::string_view message);

// Answers any request with status 200, "application/json" and the encoded
// {"status":"ok","message":"<name> is running normally."}. A failed body write is logged with the
// fields method, path and error.
void WriteHealthz(platform::http::ResponseWriter& w, const platform::http::Request& r,
                  std::string_view name);

}  // namespace hullwatch::server
