/*
 * Reports whether a path's status can be read, using stat.
 */
#include "utils/file.h"

#include <sys/stat.h>

namespace hullwatch::utils {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace hullwatch::utils
