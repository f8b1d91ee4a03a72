#pragma once
// The standard reason phrase of an HTTP status code, as Go's http.StatusText gives it ("" when
// unknown). Pure and thread-safe.

#include <string_view>

namespace hullwatch::platform::text {

std::string_view StatusText(int code);

}  // namespace hullwatch::platform::text
