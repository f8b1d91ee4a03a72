/*
 * Prefixes the message with the local time as year/month/day hour:minute:second and a space, then
 * writes the line to standard error in one call.
 */
#include "platform/http/diagnose.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace hullwatch::platform::http::internal {

void Diagnose(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace hullwatch::platform::http::internal
