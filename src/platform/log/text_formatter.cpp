/*
 * Renders an Entry as one text line, either as plain key=value pairs or, when colour is on, as a
 * coloured four-letter level label, optional seconds since start, the message padded to 44 columns
 * and coloured keys. Colour is decided once per formatter, on the first Format call, from
 * force_colors_ or from whether that entry's output descriptor is a terminal. User fields are
 * sorted by key. Any field named time, msg or level, or file when a caller is present, is renamed
 * with a "fields." prefix. Values go through ValueText and are quoted when NeedsQuoting finds a
 * character outside the plain set.
 */
#include "platform/log/text_formatter.h"

#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <type_traits>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/go_format.h"
#include "platform/text/time_layout.h"
#include "platform/text/utf8.h"

namespace hullwatch::platform::log {
namespace {

using Clock = std::chrono::system_clock;

// The start of the process, for the seconds shown by coloured lines with timestamps.
const Clock::time_point kBaseTime = Clock::now();

// ANSI foreground codes: 37 (white) for debug and trace, 33 (yellow) for warn, 31 (red) for error
// and worse, and 36 (cyan) for info and anything else.
int LevelColor(Level level) {
  switch (level) {
    case Level::Debug:
    case Level::Trace:
      return 37;
    case Level::Warn:
      return 33;
    case Level::Error:
    case Level::Fatal:
    case Level::Panic:
      return 31;
    default:
      return 36;
  }
}

// tcgetattr succeeds only on a terminal, so a file, a pipe or -1 gives false.
bool IsTerminal(int fd) {
  struct termios t;
  return fd >= 0 && tcgetattr(fd, &t) == 0;
}

void AppendValue(std::string& out, const std::string& text) {
  if (NeedsQuoting(text)) {
    out += text::Quote(text);
  } else {
    out += text;
  }
}

using text::RuneCount;

}  // namespace

std::string_view LevelText(Level level) {
  switch (level) {
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  // Reached only by a value outside the named levels, such as a Level cast from an out-of-range
  // int.
  return "unknown";
}

bool NeedsQuoting(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    // An empty string has no character to test, so it is written without quotes.
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                 ch == '-' || ch == '.' || ch == '_' || ch == '/' || ch == '@' || ch == '^' ||
                 ch == '+';
    return !plain;
  });
}

std::string ValueText(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Missing values print <nil>, times go through TimeString, and every other kind goes
        // through text::ToText.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, Clock::time_point>) {
          return text::TimeString(v);
        } else {
          return text::ToText(v);
        }
      },
      value);
}

TextFormatter::TextFormatter(bool disable_timestamp, std::optional<bool> force_colors)
    : disable_timestamp_(disable_timestamp), force_colors_(force_colors) {}

std::string TextFormatter::Format(const Entry& entry) {
  // The first call's descriptor decides colour for the formatter's whole life; a later SetOutput
  // to another descriptor does not change it.
  std::call_once(terminal_once_,
                 [&] { colored_ = force_colors_ ? *force_colors_ : IsTerminal(entry.output_fd); });

  // Fields may not hide the fixed keys: a clashing key gets the prefix "fields.", replacing a
  // field that already had that name. The map keeps the keys in byte order.
  std::map<std::string, const FieldValue*> fields;
  // Clashes are inserted after the loop so that a renamed key always overwrites a user field with
  // the same name. With {"fields.msg": 1, "msg": 2}, the line shows fields.msg=2.
  std::vector<const std::pair<const std::string, FieldValue>*> clashes;
  for (const auto& field : entry.fields) {
    const std::string& key = field.first;
    if (key == "time" || key == "msg" || key == "level" || (entry.caller && key == "file")) {
      clashes.push_back(&field);
    } else {
      fields[key] = &field.second;
    }
  }
  for (const auto* field : clashes) fields["fields." + field->first] = &field->second;

  std::string out;
  out.reserve(64 + entry.message.size());
  if (colored_) {
    int color = LevelColor(entry.level);
    // The first four letters, upper-cased: "warning" becomes WARN and "info" becomes INFO.
    const std::string label = platform::text::ToUpper(LevelText(entry.level).substr(0, 4));
    char head[64];
    std::snprintf(head, sizeof head, "\x1b[%dm%s\x1b[0m", color, label.c_str());
    out += head;
    if (!disable_timestamp_) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(entry.time - kBaseTime);
      // Seconds since the process started, zero-padded to four digits: 42 s gives [0042], and
      // larger counts simply widen.
      std::snprintf(head, sizeof head, "[%04lld]", static_cast<long long>(secs.count()));
      out += head;
    }
    out += ' ';
    std::string_view message = entry.message;
    // A single trailing newline is dropped, so the padding and the fields stay on the same line.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    out += message;
    // Padding is measured with RuneCount rather than bytes. A 10-rune message gets 34 spaces, then
    // one separating space.
    std::size_t width = RuneCount(message);
    if (width < 44) out.append(44 - width, ' ');
    out += ' ';
    for (const auto& [key, value] : fields) {
      // Only the key is coloured; the colour is reset before '=', so values print in the default
      // colour.
      std::snprintf(head, sizeof head, " \x1b[%dm", color);
      out += head;
      out += key;
      out += "\x1b[0m=";
      AppendValue(out, ValueText(*value));
    }
  } else {
    if (!disable_timestamp_) {
      out += "time=";
      AppendValue(out, text::FormatTime(entry.time, text::kRFC3339));
      out += ' ';
    }
    out += "level=";
    out += LevelText(entry.level);
    // Unlike the coloured form, the plain form leaves out msg entirely when the message is empty.
    if (!entry.message.empty()) {
      out += " msg=";
      AppendValue(out, entry.message);
    }
    if (entry.caller) {
      out += " file=";
      // The caller appears as file=path:line, and only in the plain form.
      AppendValue(out, entry.caller->file + ":" + std::to_string(entry.caller->line));
    }
    for (const auto& [key, value] : fields) {
      out += ' ';
      out += key;
      out += '=';
      AppendValue(out, ValueText(*value));
    }
  }
  out += '\n';
  return out;
}

}  // namespace hullwatch::platform::log
