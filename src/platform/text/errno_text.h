#pragma once
// The system's error texts in the program's words. Thread-safe.

#include <string>
#include <string_view>

namespace hullwatch::platform::text {

// The text of an errno value with its first letter in lower case, unless the first word is an
// acronym: "no such file or directory", "input/output error", "RFS specific error".
std::string ErrnoText(int err);

// "<op> <path>: <ErrnoText(err)>", e.g. "open /x.yaml: no such file or directory".
std::string PathErrorText(std::string_view op, std::string_view path, int err);

}  // namespace hullwatch::platform::text
