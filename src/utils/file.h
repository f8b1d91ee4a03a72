#pragma once
// File checks. Thread-safe.

#include <string>

namespace hullwatch::utils {

// True when the status of `path` can be read; false on any failure to read it.
bool FileExists(const std::string& path);

}  // namespace hullwatch::utils
