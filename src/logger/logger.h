#pragma once
// The process-wide logger: an atomic threshold, a mutex held around formatting and writing one
// line, a pluggable formatter and output. Every function here is thread-safe and never throws.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "platform/text/error.h"
#include "platform/text/go_format.h"

namespace hullwatch::logger {

class FileRotator;

enum class Level : int { Panic = 0, Fatal, Error, Warn, Info, Debug, Trace };

// A field value; the template formatter renders text, bool, int64 and time, and skips the rest.
using FieldValue = std::variant<std::monostate, std::string, bool, int64_t, int32_t, double, Error,
                                std::chrono::system_clock::time_point>;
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

// Turns one entry into the bytes of one line, line end included. Called under the logger's mutex.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Entry& entry) = 0;
};

// Receives each formatted line in a single write. Called under the logger's mutex.
class Output {
 public:
  virtual ~Output() = default;
  virtual tl::expected<std::size_t, Error> Write(std::string_view line) = 0;
  // The descriptor behind the output, or -1; the console formatter asks whether it is a terminal.
  virtual int Fd() const { return -1; }
};

// A format text with the source location of the call that passed it.
struct Format {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Format(
      const S& text, std::source_location loc = std::source_location::current())  // NOLINT
      : text(text), loc(loc) {}
  std::string_view text;
  std::source_location loc;
};

namespace detail {
bool Enabled(Level level);
void WriteStdout(std::string_view text);
void Log(Level level, const std::source_location& loc, std::string message, Fields fields = {});
}  // namespace detail

// Log formatted at a level (Go's verbs, see platform::text::Sprintf).
template <class... A>
void Logf(Level level, Format f, const A&... args) {
  if (!detail::Enabled(level)) return;
  detail::Log(level, f.loc, platform::text::Sprintf(f.text, args...));
}
template <class... A>
void Errorf(Format f, const A&... args) {
  Logf(Level::Error, f, args...);
}
template <class... A>
void Warnf(Format f, const A&... args) {
  Logf(Level::Warn, f, args...);
}
template <class... A>
void Infof(Format f, const A&... args) {
  Logf(Level::Info, f, args...);
}
template <class... A>
void Debugf(Format f, const A&... args) {
  Logf(Level::Debug, f, args...);
}
template <class... A>
void Printf(Format f, const A&... args) {
  Logf(Level::Info, f, args...);
}

// Log a message with fields: WithFields({{"method", m}}).Error("Failed to ...").
class FieldLogger {
 public:
  explicit FieldLogger(Fields fields) : fields_(std::move(fields)) {}
  void Log(Level level, Format message) const;
  void Error(Format message) const { Log(Level::Error, message); }
  void Warn(Format message) const { Log(Level::Warn, message); }
  void Info(Format message) const { Log(Level::Info, message); }

 private:
  Fields fields_;
};
inline FieldLogger WithFields(Fields fields) { return FieldLogger(std::move(fields)); }

// Operation 5: the logger's settings. Each takes the mutex (the threshold is atomic).
void SetLevel(Level level);
Level GetLevel();
void SetOutput(Output* output);  // borrowed; must outlive its use (nullptr restores stderr)
void SetFormatter(std::unique_ptr<Formatter> formatter);
void SetReportCaller(bool on);

// Console formatter on standard error, threshold info, no caller.
void InitDefaultLog();
// With a rotator: caller on, template formatter, output the rotator. Then the threshold from
// `level` (debug, info, warn; anything else gives warn and two warnings).
void Init(FileRotator* rotator, std::string_view level);

// Writes the formatted text to standard output, then logs it at info.
template <class... A>
void LogOutput(std::string_view format, const A&... args) {
  std::string text = platform::text::Sprintf(format, args...);
  detail::WriteStdout(text);
  if (detail::Enabled(Level::Info)) {
    detail::Log(Level::Info, std::source_location::current(), std::move(text));
  }
}

}  // namespace hullwatch::logger
