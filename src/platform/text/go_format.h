#pragma once
// Go-compatible text forms: shortest floats, %q quoting, durations and Printf-style formatting.
// All functions are pure and thread-safe.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "platform/text/error.h"
#include "platform/text/utf8.h"

namespace hullwatch::platform::text {

using Duration = std::chrono::nanoseconds;

// strconv.FormatFloat(v, 'g', -1, 64), which is also %v: exponent form below 1e-4 and from
// 1e+06; NaN, +Inf, -Inf.
std::string FormatFloat(double v);

// strconv.Quote: double quotes, Go escapes, invalid UTF-8 bytes as \x; graphic characters
// (IsGraphic) outside ASCII are written unchanged, every other character is escaped.
std::string Quote(std::string_view s);
// time.Duration.String(): "1h0m0s", "1.5s", "500ms", "0s".
std::string FormatDuration(Duration d);
// time.ParseDuration, with Go's error texts (`time: invalid duration "90"`).
tl::expected<Duration, Error> ParseDuration(std::string_view s);

// The default text of a value as Go's %v prints it.
inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(const char* s) { return s; }
inline std::string ToText(const Error& e) { return e.Text(); }
inline std::string ToText(bool b) { return b ? "true" : "false"; }
inline std::string ToText(Duration d) { return FormatDuration(d); }
inline std::string ToText(double v) { return FormatFloat(v); }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string ToText(T v) {
  return std::to_string(v);
}
inline std::string ToText(char c) { return std::string(1, c); }

namespace detail {
struct Arg {
  std::string text;  // %v / %s / %d
  bool is_char = false;
};
std::string Format(std::string_view format, const Arg* args, std::size_t n);
}  // namespace detail

// Printf-style formatting with Go's verbs: %v %s %d %w (the value's text), %q (quoted text),
// %c (one character), %% (a percent sign). A missing argument prints %!v(MISSING).
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::Format(format, nullptr, 0);
  } else {
    const detail::Arg list[] = {detail::Arg{ToText(args), std::is_same_v<Args, char>}...};
    return detail::Format(format, list, sizeof...(Args));
  }
}

}  // namespace hullwatch::platform::text
