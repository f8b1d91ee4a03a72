#pragma once
// The program's logging set-up on the process-wide logger of platform/log: the console start,
// the move to the rotating log file, and LogOutput. Thread-safe; never throws.

#include <source_location>
#include <string>
#include <string_view>

#include "platform/log/log.h"
#include "platform/text/go_format.h"

namespace hullwatch::logger {

class FileRotator;

namespace detail {
void WriteStdout(std::string_view text);
}  // namespace detail

// Console formatter on standard error, threshold info, no caller.
void InitDefaultLog();
// With a rotator: caller on, template formatter, output the rotator. Then the threshold from
// `level` (debug, info, warn; anything else gives warn and two warnings).
void Init(FileRotator* rotator, std::string_view level);

// Writes the formatted text to standard output, then logs it at info.
template <class... A>
void LogOutput(std::string_view format, const A&... args) {
  namespace log = platform::log;
  std::string text = platform::text::Sprintf(format, args...);
  detail::WriteStdout(text);
  if (log::detail::Enabled(log::Level::Info)) {
    log::detail::Log(log::Level::Info, std::source_location::current(), std::move(text));
  }
}

}  // namespace hullwatch::logger
