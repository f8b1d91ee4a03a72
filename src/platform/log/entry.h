#pragma once
// The log entry: level, time, message, fields and caller of one line. Plain data.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/text/error.h"

namespace hullwatch::platform::log {

// Most severe first; a line passes when its rank is at most the threshold's.
enum class Level : int { Panic = 0, Fatal, Error, Warn, Info, Debug, Trace };

// A field value; formatters decide which kinds they render.
using FieldValue = std::variant<std::monostate, std::string, bool, int64_t, int32_t, double,
                                text::Error, std::chrono::system_clock::time_point>;
using Fields = std::map<std::string, FieldValue>;

struct Caller {
  std::string file;  // the source path as the build stored it
  uint32_t line = 0;
};

struct Entry {
  Level level = Level::Info;
  std::chrono::system_clock::time_point time;
  std::string message;
  Fields fields;
  std::optional<Caller> caller;
  // The descriptor of the logger's output when the line is formatted, or -1 (the console
  // formatter asks whether it is a terminal).
  int output_fd = -1;
};

}  // namespace hullwatch::platform::log
