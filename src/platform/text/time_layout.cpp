/*
 * Formats a time point in local time by a Go-style layout made of elements of the reference time.
 * FormatTime calls NextChunk repeatedly to split the remaining layout into a literal prefix, one
 * element and the rest. It appends the prefix, then the element's value, taken from the Broken
 * fields that Break fills with localtime_r. AppendInt, AppendZone and AppendFraction render
 * numbers, offsets and fractions. TimeString applies one fixed layout.
 */
#include "platform/text/time_layout.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace hullwatch::platform::text {
namespace {

// The elements a layout can name. None marks a layout with no element left.
enum class Std {
  None,
  LongMonth,
  Month,
  NumMonth,
  ZeroMonth,
  LongWeekDay,
  WeekDay,
  Day,
  UnderDay,
  ZeroDay,
  UnderYearDay,
  ZeroYearDay,
  Hour,
  Hour12,
  ZeroHour12,
  Minute,
  ZeroMinute,
  Second,
  ZeroSecond,
  LongYear,
  Year,
  PM,
  pm,
  TZ,
  ISO8601TZ,
  ISO8601SecondsTZ,
  ISO8601ShortTZ,
  ISO8601ColonTZ,
  ISO8601ColonSecondsTZ,
  NumTZ,
  NumSecondsTz,
  NumShortTZ,
  NumColonTZ,
  NumColonSecondsTZ,
  FracSecond0,
  FracSecond9,
};

struct Chunk {
  std::string_view prefix;
  Std std = Std::None;
  // Used only by the fraction elements: the length of the run of 0s or 9s, capped at 9.
  int digits = 0;  // fraction digits
  std::string_view suffix;
};

bool StartsWith(std::string_view s, std::size_t i, std::string_view word) {
  // substr clamps at the end, so a word that runs past the layout compares unequal.
  return s.substr(i, word.size()) == word;
}

bool IsDigitAt(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Finds the first element of the reference time in `layout`.
Chunk NextChunk(std::string_view layout) {
  // Splits the layout at i and drops the element's len characters from the suffix.
  auto cut = [&](std::size_t i, Std std, std::size_t len, int digits = 0) {
    return Chunk{layout.substr(0, i), std, digits, layout.substr(i + len)};
  };
  // Longer words are tested before their prefixes: "January" before "Jan", "-070000" before
  // "-0700", and "-07:00:00" before "-07:00".
  for (std::size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (StartsWith(layout, i, "January")) return cut(i, Std::LongMonth, 7);
        if (StartsWith(layout, i, "Jan")) return cut(i, Std::Month, 3);
        break;
      case 'M':
        if (StartsWith(layout, i, "Monday")) return cut(i, Std::LongWeekDay, 6);
        if (StartsWith(layout, i, "Mon")) return cut(i, Std::WeekDay, 3);
        if (StartsWith(layout, i, "MST")) return cut(i, Std::TZ, 3);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Std k0x[] = {Std::ZeroMonth,  Std::ZeroDay,    Std::ZeroHour12,
                                        Std::ZeroMinute, Std::ZeroSecond, Std::Year};
          // The second digit selects from the table: "05" is ZeroSecond and "06" is Year.
          return cut(i, k0x[layout[i + 1] - '1'], 2);
        }
        if (StartsWith(layout, i, "002")) return cut(i, Std::ZeroYearDay, 3);
        break;
      case '1':
        if (StartsWith(layout, i, "15")) return cut(i, Std::Hour, 2);
        // Any '1' not starting "15" is the month number, just as any '2' not starting "2006" is
        // the day. So a bare digit 1 or 2 is never a literal.
        return cut(i, Std::NumMonth, 1);
      case '2':
        if (StartsWith(layout, i, "2006")) return cut(i, Std::LongYear, 4);
        return cut(i, Std::Day, 1);
      case '_':
        if (StartsWith(layout, i, "_2")) {
          // "_2006" is a literal underscore followed by the year.
          if (StartsWith(layout, i + 1, "2006")) return cut(i + 1, Std::LongYear, 4);
          return cut(i, Std::UnderDay, 2);
        }
        if (StartsWith(layout, i, "__2")) return cut(i, Std::UnderYearDay, 3);
        break;
      case '3':
        return cut(i, Std::Hour12, 1);
      case '4':
        return cut(i, Std::Minute, 1);
      case '5':
        return cut(i, Std::Second, 1);
      case 'P':
        if (StartsWith(layout, i, "PM")) return cut(i, Std::PM, 2);
        break;
      case 'p':
        if (StartsWith(layout, i, "pm")) return cut(i, Std::pm, 2);
        break;
      case '-':
        if (StartsWith(layout, i, "-070000")) return cut(i, Std::NumSecondsTz, 7);
        if (StartsWith(layout, i, "-07:00:00")) return cut(i, Std::NumColonSecondsTZ, 9);
        if (StartsWith(layout, i, "-0700")) return cut(i, Std::NumTZ, 5);
        if (StartsWith(layout, i, "-07:00")) return cut(i, Std::NumColonTZ, 6);
        if (StartsWith(layout, i, "-07")) return cut(i, Std::NumShortTZ, 3);
        break;
      case 'Z':
        if (StartsWith(layout, i, "Z070000")) return cut(i, Std::ISO8601SecondsTZ, 7);
        if (StartsWith(layout, i, "Z07:00:00")) return cut(i, Std::ISO8601ColonSecondsTZ, 9);
        if (StartsWith(layout, i, "Z0700")) return cut(i, Std::ISO8601TZ, 5);
        if (StartsWith(layout, i, "Z07:00")) return cut(i, Std::ISO8601ColonTZ, 6);
        if (StartsWith(layout, i, "Z07")) return cut(i, Std::ISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          std::size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a run of one digit that ends here is a fraction.
          if (!IsDigitAt(layout, j)) {
            // The whole run is consumed, but at most 9 digits are printed, so a run of ten zeros
            // prints nine digits.
            int digits = static_cast<int>(std::min<std::size_t>(j - (i + 1), 9));
            return cut(i, ch == '0' ? Std::FracSecond0 : Std::FracSecond9, j - i, digits);
          }
        }
        break;
      default:
        break;
    }
  }
  // No element was found, so the whole layout is a literal prefix.
  return Chunk{layout, Std::None, 0, {}};
}

// A width of 0 means no padding. The sign goes before the padding, so (5, 2, ' ') gives " 5" and
// (-5, 3) gives "-005".
void AppendInt(std::string& out, int64_t v, int width, char pad = '0') {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), pad);
  out += digits;
}

constexpr const char* kLongMonths[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

struct Broken {
  struct tm tm {};
  // Fields of one local time: calendar parts, nanoseconds, UTC offset and zone abbreviation (empty
  // when unknown).
  int64_t nanos = 0;  // 0 .. 999,999,999
  long offset = 0;    // seconds east of UTC
  std::string zone;
};

Broken Break(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division rounds toward zero, so times before the epoch are floored here: -1 ns becomes secs -1
  // with frac 999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  Broken b;
  time_t tt = static_cast<time_t>(secs);
  // If the local conversion fails, UTC is used instead.
  if (localtime_r(&tt, &b.tm) == nullptr) gmtime_r(&tt, &b.tm);
  b.nanos = frac;
  b.offset = b.tm.tm_gmtoff;
  b.zone = b.tm.tm_zone != nullptr ? b.tm.tm_zone : "";
  return b;
}

void AppendZone(std::string& out, Std std, long offset) {
  bool iso = std == Std::ISO8601TZ || std == Std::ISO8601SecondsTZ || std == Std::ISO8601ShortTZ ||
             std == Std::ISO8601ColonTZ || std == Std::ISO8601ColonSecondsTZ;
  // The ISO forms print 'Z' for UTC. The numeric forms always print a sign and digits.
  if (iso && offset == 0) {
    out += 'Z';
    return;
  }
  // The offset is split into hours and minutes, and seconds come from abs_offset. An offset of
  // -19800 with NumColonTZ gives "-05:30"; 3600 with NumTZ gives "+0100".
  long zone = offset / 60;
  long abs_offset = offset;
  if (zone < 0) {
    out += '-';
    zone = -zone;
    abs_offset = -abs_offset;
  } else {
    out += '+';
  }
  AppendInt(out, zone / 60, 2);
  if (std == Std::ISO8601ColonTZ || std == Std::NumColonTZ || std == Std::ISO8601ColonSecondsTZ ||
      std == Std::NumColonSecondsTZ) {
    out += ':';
  }
  if (std != Std::NumShortTZ && std != Std::ISO8601ShortTZ) AppendInt(out, zone % 60, 2);
  if (std == Std::ISO8601SecondsTZ || std == Std::NumSecondsTz || std == Std::NumColonSecondsTZ ||
      std == Std::ISO8601ColonSecondsTZ) {
    if (std == Std::NumColonSecondsTZ || std == Std::ISO8601ColonSecondsTZ) out += ':';
    AppendInt(out, abs_offset % 60, 2);
  }
}

void AppendFraction(std::string& out, int64_t nanos, int digits, bool trim, char sep) {
  char buf[10];
  // Nine zero-padded digits, plus the terminator, fill the buffer; this relies on nanos staying
  // below 1e9.
  std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(nanos));
  std::string_view frac(buf, digits);
  // With trimming, trailing zeros are dropped, and an all-zero fraction omits the separator as
  // well. So nanos 120000000 with 9 digits gives ".12" trimmed, while 3 untrimmed digits give
  // ".120".
  if (trim) {
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    if (frac.empty()) return;
  }
  out += sep;
  out += frac;
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t, std::string_view layout) {
  Broken b = Break(t);
  const struct tm& tm = b.tm;
  std::string out;
  out.reserve(layout.size() + 16);
  while (!layout.empty()) {
    Chunk c = NextChunk(layout);
    out += c.prefix;
    if (c.std == Std::None) break;
    // The separator is the layout character where the element starts: '.' or ',' for a fraction.
    // Only the fraction cases use it.
    char sep = c.prefix.size() < layout.size() ? layout[c.prefix.size()] : '.';
    layout = c.suffix;
    switch (c.std) {
      case Std::LongYear:
        AppendInt(out, tm.tm_year + 1900LL, 4);
        break;
      case Std::Year:
        AppendInt(out, (tm.tm_year + 1900LL) % 100, 2);
        break;
      case Std::LongMonth:
        out += kLongMonths[tm.tm_mon];
        break;
      case Std::Month:
        out.append(kLongMonths[tm.tm_mon], 3);
        break;
      case Std::NumMonth:
        AppendInt(out, tm.tm_mon + 1, 0);
        break;
      case Std::ZeroMonth:
        AppendInt(out, tm.tm_mon + 1, 2);
        break;
      case Std::LongWeekDay:
        out += kLongDays[tm.tm_wday];
        break;
      case Std::WeekDay:
        out.append(kLongDays[tm.tm_wday], 3);
        break;
      case Std::Day:
        AppendInt(out, tm.tm_mday, 0);
        break;
      case Std::UnderDay:
        AppendInt(out, tm.tm_mday, 2, ' ');
        break;
      case Std::ZeroDay:
        AppendInt(out, tm.tm_mday, 2);
        break;
      case Std::UnderYearDay:
        AppendInt(out, tm.tm_yday + 1, 3, ' ');
        break;
      case Std::ZeroYearDay:
        AppendInt(out, tm.tm_yday + 1, 3);
        break;
      case Std::Hour:
        AppendInt(out, tm.tm_hour, 2);
        break;
      case Std::Hour12:
        // The 12-hour forms show both midnight and noon as 12.
        AppendInt(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, 0);
        break;
      case Std::ZeroHour12:
        AppendInt(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, 2);
        break;
      case Std::Minute:
        AppendInt(out, tm.tm_min, 0);
        break;
      case Std::ZeroMinute:
        AppendInt(out, tm.tm_min, 2);
        break;
      case Std::Second:
        AppendInt(out, tm.tm_sec, 0);
        break;
      case Std::ZeroSecond:
        AppendInt(out, tm.tm_sec, 2);
        break;
      case Std::PM:
        out += tm.tm_hour >= 12 ? "PM" : "AM";
        break;
      case Std::pm:
        out += tm.tm_hour >= 12 ? "pm" : "am";
        break;
      case Std::TZ:
        // With no known abbreviation, MST falls back to the numeric "-0700" form.
        if (!b.zone.empty()) {
          out += b.zone;
        } else {
          AppendZone(out, Std::NumTZ, b.offset);
        }
        break;
      case Std::FracSecond0:
        AppendFraction(out, b.nanos, c.digits, false, sep);
        break;
      case Std::FracSecond9:
        AppendFraction(out, b.nanos, c.digits, true, sep);
        break;
      default:
        // The remaining elements are all the numeric and ISO offset forms.
        AppendZone(out, c.std, b.offset);
        break;
    }
  }
  return out;
}

std::string TimeString(std::chrono::system_clock::time_point t) {
  // The nine-digit fraction is trimmed, so whole seconds print with no fraction at all.
  return FormatTime(t, "2006-01-02 15:04:05.999999999 -0700 MST");
}

}  // namespace hullwatch::platform::text
