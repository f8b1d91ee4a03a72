#pragma once
// The process-wide logger: an atomic threshold, a mutex held around formatting and writing one
// line, a pluggable formatter and output, optional caller capture. Every function here is
// thread-safe and never throws.

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/log/entry.h"
#include "platform/log/formatter.h"
#include "platform/log/output.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::log {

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
void Log(Level level, const std::source_location& loc, std::string message, Fields fields = {});
}  // namespace detail

// Log formatted at a level (Go's verbs, see text::Sprintf).
template <class... A>
void Logf(Level level, Format f, const A&... args) {
  if (!detail::Enabled(level)) return;
  detail::Log(level, f.loc, text::Sprintf(f.text, args...));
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

// The logger's settings. Each takes the mutex (the threshold is atomic).
void SetLevel(Level level);
Level GetLevel();
void SetOutput(Output* output);  // borrowed; must outlive its use (nullptr restores stderr)
void SetFormatter(std::unique_ptr<Formatter> formatter);
void SetReportCaller(bool on);

}  // namespace hullwatch::platform::log
