#pragma once
// The common configuration: logging, listen address and port, metrics path.

#include <cstdint>
#include <string>

#include "logger/config.h"

namespace hullwatch::exporter {

struct Config {
  logger::Config Logging;
  std::string Address;
  int64_t Port = 0;
  std::string MetricsPath;
};

// The built-in defaults, copied into every new Server.
inline Config DefaultConfig() {
  using namespace std::chrono_literals;
  return Config{
      .Logging = {.Level = "debug", .LogPath = "/var/log/exporter.log", .MaxSize = "10MB",
                  .MaxAge = 168h},
      .Address = "127.0.0.1",
      .Port = 8080,
      .MetricsPath = "/metrics",
  };
}

}  // namespace hullwatch::exporter
