/*
 * Sets up the process-wide logger: Init points it at a rotating file when one is given, then picks
 * the threshold from a level name; WriteStdout is LogOutput's echo to standard output.
 */
#include "logger/logger.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "formatter/formatter.h"
#include "logger/filerotator.h"
#include "platform/log/text_formatter.h"
#include "platform/text/ascii.h"

namespace hullwatch::logger {

namespace log = platform::log;

namespace detail {

void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once, so the text is on standard output before LogOutput logs the same text.
  std::fflush(stdout);
}

}  // namespace detail

void InitDefaultLog() {
  Init(nullptr, "info");
  log::SetFormatter(std::make_unique<log::TextFormatter>(/*disable_timestamp=*/true));
}

void Init(FileRotator* rotator, std::string_view level) {
  // A null rotator changes only the threshold, leaving caller reporting, formatter and output as
  // they were.
  if (rotator != nullptr) {
    log::SetReportCaller(true);
    log::SetFormatter(std::make_unique<formatter::Formatter>());
    log::SetOutput(rotator);
  }
  // Lowercased first, so "INFO" or "Debug" also match.
  const std::string name = platform::text::ToLower(level);
  if (name == "info") {
    log::SetLevel(log::Level::Info);
  } else if (name == "warn") {
    log::SetLevel(log::Level::Warn);
  } else if (name == "debug") {
    log::SetLevel(log::Level::Debug);
  } else {
    // The threshold is set before warning, so the two warnings are themselves emitted.
    log::SetLevel(log::Level::Warn);
    log::Warnf("unknown log level: %s, use default level: warn", name);
    log::Warnf("support level is [debug,info,warn]");
  }
}

}  // namespace hullwatch::logger
