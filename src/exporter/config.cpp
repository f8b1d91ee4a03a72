/*
 * Reads the configuration file in two passes. LoadConfig decodes the logging, listen and metrics
 * keys into a Config. Unpack decodes scrape_uri and insecure from the path held by the config
 * option. Both passes read the whole file through ReadFile and decode it with field records that
 * point straight into the target structs, so decoded values land in place. RegisterOptions must
 * run first so that ConfigPath has an option behind it.
 */
#include "exporter/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/flags/parser.h"
#include "platform/log/log.h"
#include "platform/text/errno_text.h"
#include "platform/yaml/decode.h"
#include "utils/file.h"

namespace hullwatch::exporter {

namespace log = platform::log;
namespace {

// RegisterOptions sets this to the option value the parser holds. It stays null until then, and
// ConfigPath maps null to an empty path.
std::string* config_path = nullptr;

// Each record field writes through its pointer into config, so config must outlive the decode.
platform::yaml::Record CommonRecord(Config& config) {
  platform::yaml::Record logging("logger.Config");
  logging.Text("level", &config.Logging.Level)
      .Text("log_path", &config.Logging.LogPath)
      .Text("max_size", &config.Logging.MaxSize)
      .Duration("max_age", &config.Logging.MaxAge);
  platform::yaml::Record record("exporter.Config");
  record.Nested("log", std::move(logging))
      .Text("address", &config.Address)
      .Int("port", &config.Port)
      .Text("metricsPath", &config.MetricsPath);
  return record;
}

platform::yaml::Record SettingsRecord(config::Settings& settings) {
  platform::yaml::Record record("config.Settings");
  record.Text("scrape_uri", &settings.ScrapeUri).Bool("insecure", &settings.Insecure);
  return record;
}

Error PathError(std::string_view op, const std::string& path, int err) {
  return Error(platform::text::PathErrorText(op, path, err));
}

struct FileFailure {
  bool opened;  // false: the file could not be opened; true: it could not be read
  Error error;
};

// Reads a whole file; the error names the step that failed, as the system words it.
tl::expected<std::string, FileFailure> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(FileFailure{false, PathError("open", path, errno)});
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return tl::unexpected(FileFailure{true, PathError("read", path, err)});
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

void RegisterOptions() {
  auto& parser = platform::flags::CommandLine();
  config_path =
      parser.String("config", "Configuration file", 'c', "/etc/quill-exporter/hullwatch.yaml");
  parser.SetLetter("help", 'h');
}

const std::string& ConfigPath() {
  static const std::string unregistered;
  return config_path != nullptr ? *config_path : unregistered;
}

void LoadConfig(const std::string& path, Config& config) {
  auto data = ReadFile(path);
  if (!data) {
    log::Errorf("Failed to read config file: %v", data.error().error);
    log::Infof("Use default config");
    return;
  }
  if (auto decoded = platform::yaml::Unmarshal(*data, CommonRecord(config)); !decoded) {
    log::Errorf("Failed to parse config file: %v", decoded.error());
    log::Infof("Use default config");
    return;
  }
  log::Infof("Loaded config file from: %s", path);
  log::Infof("CommonConfig file loaded");
}

tl::expected<void, Error> Unpack(config::Settings& settings) {
  const std::string& path = ConfigPath();
  // A missing file returns success, so settings keep whatever values they already had.
  if (!utils::FileExists(path)) {
    log::Errorf("%s file not found", path);
    log::Debugf("Use default config");
    return {};
  }
  auto data = ReadFile(path);
  if (!data) {
    // Only a failure of open itself is logged here. Read failures go back to the caller without a
    // log line.
    if (!data.error().opened) {
      log::Errorf("Failed to open config file: %s", data.error().error);
    }
    return tl::unexpected(data.error().error);
  }
  // Only the first document of the file is decoded into settings.
  return platform::yaml::DecodeFirst(*data, SettingsRecord(settings));
}

}  // namespace hullwatch::exporter
