#pragma once
// The template formatter of the log file: fills the placeholders of a line template from one
// log entry. Stateless apart from its two settings; Format may run on many threads at once.

#include <string>
#include <string_view>

#include "platform/log/entry.h"
#include "platform/log/formatter.h"

namespace hullwatch::formatter {

inline constexpr std::string_view kDefaultLogFormat =
    "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

class Formatter : public platform::log::Formatter {
 public:
  // The layout of %time% (see platform::text::FormatTime); empty means RFC 3339 with the
  // trimmed fraction of the second, in the local zone.
  std::string TimestampFormat;
  // The line template; empty means kDefaultLogFormat.
  std::string LogFormat;

  std::string Format(const platform::log::Entry& entry) override;
};

// The level's text in the log file: PANIC, FATAL, ERROR, WARNING, INFO, DEBUG, TRACE, UNKNOWN.
std::string_view LevelName(platform::log::Level level);

}  // namespace hullwatch::formatter
