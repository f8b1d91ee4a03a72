#pragma once
// The console formatter: key=value lines, coloured when the output is a terminal.
// Format may be called from several threads; the terminal test runs once.

#include <mutex>
#include <optional>
#include <string>

#include "platform/log/entry.h"
#include "platform/log/formatter.h"

namespace hullwatch::platform::log {

class TextFormatter : public Formatter {
 public:
  // With timestamps, plain lines start with time="<RFC 3339>" and coloured labels are followed
  // by the seconds since the process started, as [0042].
  explicit TextFormatter(bool disable_timestamp = false,
                         std::optional<bool> force_colors = std::nullopt);
  TextFormatter(const TextFormatter&) = delete;
  TextFormatter& operator=(const TextFormatter&) = delete;

  std::string Format(const Entry& entry) override;

 private:
  bool disable_timestamp_;
  std::optional<bool> force_colors_;  // decides colour instead of the terminal test
  std::once_flag terminal_once_;
  bool colored_ = false;
};

// The level's name in the plain console form: panic ... warning ... trace, or unknown.
std::string_view LevelText(Level level);
// Whether a value is written inside double quotes (any character outside [A-Za-z0-9-._/@^+]).
bool NeedsQuoting(std::string_view text);
// The default text of a field value: errors as their message, numbers in decimal, a missing
// value as <nil>, a time in its long form.
std::string ValueText(const FieldValue& value);

}  // namespace hullwatch::platform::log
