#pragma once
// Writing a point in time in the process's local zone with a Go-style reference layout.
// Pure functions; thread-safe (the local zone is read through localtime_r).

#include <chrono>
#include <string>
#include <string_view>

namespace hullwatch::platform::text {

// RFC 3339 with the fraction of the second, trailing zeros (and a bare point) removed.
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";

// Writes `t` in the local zone following `layout`, a text in which the parts of the reference
// time Mon Jan 2 15:04:05 MST 2006 stand for the same parts of `t`:
//   year 2006 06; month 01 1 Jan January; day 02 2 _2; day of year 002 __2; weekday Mon Monday;
//   hour 15 03 3, PM pm; minute 04 4; second 05 5; fraction .000 .999 (or with a comma, 1 to 9
//   digits, the 9s trimmed of trailing zeros); zone MST, -0700 -07:00 -07 -070000 -07:00:00, and
//   the same with Z in place of the sign, which write Z for UTC.
// Every other character is copied as it stands.
std::string FormatTime(std::chrono::system_clock::time_point t, std::string_view layout);

// The long default form "2006-01-02 15:04:05.999999999 -0700 MST".
std::string TimeString(std::chrono::system_clock::time_point t);

}  // namespace hullwatch::platform::text
