#pragma once
// The health answer of "/healthz": a small JSON document saying the process is up. Stateless and
// thread-safe.

#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/http/http.h"
#include "platform/text/error.h"

namespace hullwatch::server {

// One JSON object {"status":...,"message":...} followed by "\n", escaped as Go's json.Encoder
// does: \u003c \u003e \u0026 \u2028 \u2029 for markup and separators, \n \r \t, \u00XX for other
// control characters, and \ufffd for each byte of invalid UTF-8.
std::string EncodeHealthz(std::string_view status, std::string_view message);

// Answers any request with status 200, "application/json" and the encoded
// {"status":"ok","message":"<name> is running normally."}. A failed body write is logged at error
// with the fields method, path and error.
void WriteHealthz(platform::http::ResponseWriter& w, const platform::http::Request& r,
                  std::string_view name);

// WriteHealthz over a given encoder, so that the answer to a failed encoding (logged, then 500
// "Internal Server Error") can be exercised; the status is sent only after encoding succeeded.
using HealthzEncoder = std::function<tl::expected<std::string, Error>(std::string_view status,
                                                                      std::string_view message)>;
void WriteHealthzWith(platform::http::ResponseWriter& w, const platform::http::Request& r,
                      std::string_view name, const HealthzEncoder& encode);

}  // namespace hullwatch::server
