#include "formatter/formatter.h"

#include <optional>
#include <type_traits>

#include "platform/text/time_layout.h"

namespace hullwatch::formatter {
namespace {

namespace log = platform::log;
using platform::text::FormatTime;
using platform::text::kRFC3339Nano;
using platform::text::TimeString;

// Only the first occurrence is replaced, and nothing inserted is escaped, so placeholders that
// an earlier step inserted can be matched by a later one.
void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view with) {
  auto pos = text.find(placeholder);
  if (pos != std::string::npos) text.replace(pos, placeholder.size(), with);
}

// Text, time, bool and int64 are rendered; other kinds (errors among them) are left out.
std::optional<std::string> Render(const log::FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          return TimeString(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return std::string(v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

}  // namespace

std::string_view LevelName(platform::log::Level level) {
  switch (level) {
    case log::Level::Panic:
      return "PANIC";
    case log::Level::Fatal:
      return "FATAL";
    case log::Level::Error:
      return "ERROR";
    case log::Level::Warn:
      return "WARNING";
    case log::Level::Info:
      return "INFO";
    case log::Level::Debug:
      return "DEBUG";
    case log::Level::Trace:
      return "TRACE";
  }
  return "UNKNOWN";
}

std::string Formatter::Format(const platform::log::Entry& entry) {
  std::string_view layout = TimestampFormat.empty() ? kRFC3339Nano : TimestampFormat;
  std::string text = LogFormat.empty() ? std::string(kDefaultLogFormat) : LogFormat;

  ReplaceFirst(text, "%time%", FormatTime(entry.time, layout));
  ReplaceFirst(text, "%message%", entry.message);
  ReplaceFirst(text, "%levelname%", LevelName(entry.level));
  if (entry.caller) {
    ReplaceFirst(text, "%lineno%", std::to_string(entry.caller->line));
    ReplaceFirst(text, "%filename%", entry.caller->file);
  } else {
    ReplaceFirst(text, "[%filename%:%lineno%]", "");
  }
  for (const auto& [key, value] : entry.fields) {
    auto rendered = Render(value);
    if (!rendered) continue;
    // The marker moves behind each inserted field, so fields keep their order.
    ReplaceFirst(text, "%extends%", key + "=" + *rendered + " %extends%");
  }
  ReplaceFirst(text, "%extends%", "");
  return text;
}

}  // namespace hullwatch::formatter
