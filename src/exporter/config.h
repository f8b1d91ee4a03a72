#pragma once
// The common configuration: logging, listen address and port, metrics path.

#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "config/settings.h"
#include "logger/config.h"
#include "platform/text/error.h"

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
      .Logging = {.Level = "debug",
                  .LogPath = "/var/log/exporter.log",
                  .MaxSize = "10MB",
                  .MaxAge = 168h},
      .Address = "127.0.0.1",
      .Port = 8080,
      .MetricsPath = "/metrics",
  };
}

// Start-up step: registers the `config` option (letter c) and gives `help` its letter h.
void RegisterOptions();

// The `config` option's value: the path of the configuration file.
const std::string& ConfigPath();

// First pass over the configuration file: decodes the common keys into `config`, which keeps
// its values for anything absent or misfitting. Logs what happened; never fails.
void LoadConfig(const std::string& path, Config& config);

// Second pass over the file at ConfigPath(): decodes scrape_uri and insecure into `settings`.
// A missing file is logged and is no error; "EOF" for a file without a document.
tl::expected<void, Error> Unpack(config::Settings& settings);

}  // namespace hullwatch::exporter
