#pragma once
// The plain error log of the container collectors: one line per message on standard error,
// "YYYY/MM/DD HH:MM:SS message\n" in local time, apart from the process logger (no level, never
// the log file). Thread-safe: each line is written in one call under one mutex.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text/go_format.h"

namespace hullwatch::metrics {

// Receives one whole line, line feed included. Called under the plain log's mutex.
using PlainLogWriter = std::function<void(std::string_view line)>;

// The line for `message` at `now`: local date and time, a blank, the message, and a line feed
// unless the message already ends with one.
std::string FormatPlainLine(std::chrono::system_clock::time_point now, std::string_view message);

// Writes one line for `message`.
void PlainLog(std::string_view message);

template <class... A>
void PlainLogf(std::string_view format, const A&... args) {
  PlainLog(platform::text::Sprintf(format, args...));
}

// Points the plain log at `writer` (an empty one restores standard error); returns the previous
// writer (empty when it was standard error). For tests.
PlainLogWriter SetPlainLogWriter(PlainLogWriter writer);

}  // namespace hullwatch::metrics
