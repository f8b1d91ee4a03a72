/*
 * Assigns a YAML 1.1 type and value to one scalar node. Resolve first settles the effective tag.
 * The non-specific "!" becomes the string tag, quoted and block scalars without a tag stay text,
 * and tags outside the core set keep their text unchanged. Plain text goes through ResolvePlain,
 * which tries the word table, then the timestamp, integer and float shapes in that order, and
 * falls back to string. An explicit tag keeps the result only when the detected type agrees with
 * it, except that an integer is widened under the float tag.
 */
#include "platform/yaml/resolve.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "platform/text/ascii.h"

namespace hullwatch::platform::yaml {
namespace {

const std::string kStr = "tag:yaml.org,2002:str";
const std::string kInt = "tag:yaml.org,2002:int";
const std::string kFloat = "tag:yaml.org,2002:float";
const std::string kBool = "tag:yaml.org,2002:bool";
const std::string kNull = "tag:yaml.org,2002:null";
const std::string kTimestamp = "tag:yaml.org,2002:timestamp";
const std::string kMerge = "tag:yaml.org,2002:merge";
const std::string kBinary = "tag:yaml.org,2002:binary";

constexpr auto Digit = text::IsDigit;

// Built once on first call, since function-local static initialisation is thread-safe, and never
// destroyed, so lookups still work during static destruction. Matching is exact and
// case-sensitive: "TRue" is not a bool word, so it goes on to the shape checks and ends as a
// string.
const std::map<std::string_view, Resolved>& Words() {
  static const auto* words = [] {
    auto* m = new std::map<std::string_view, Resolved>;
    for (auto w : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"}) {
      (*m)[w] = {kBool, true};
    }
    for (auto w : {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"}) {
      (*m)[w] = {kBool, false};
    }
    for (auto w : {"", "~", "null", "Null", "NULL"}) (*m)[w] = {kNull, Null{}};
    for (auto w : {".nan", ".NaN", ".NAN"}) {
      (*m)[w] = {kFloat, std::numeric_limits<double>::quiet_NaN()};
    }
    for (auto w : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
      (*m)[w] = {kFloat, std::numeric_limits<double>::infinity()};
    }
    for (auto w : {"-.inf", "-.Inf", "-.INF"}) {
      (*m)[w] = {kFloat, -std::numeric_limits<double>::infinity()};
    }
    (*m)["<<"] = {kMerge, Merge{}};
    return m;
  }();
  return *words;
}

// An integer with an optional sign and a 0x, 0o, 0b or leading-0 (octal) prefix.
std::optional<Resolved> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A base prefix needs digits after it. "0x" alone takes the leading-0 branch and then fails to
  // parse. A leading 0 followed by more text means octal, so "010" is 8, while "08" fails here and
  // ResolvePlain then reads it as the float 8.0.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16, s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2, s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8, s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8, s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  // A non-negative value that fits int64 is stored as int64, and one up to 2^64-1 as uint64, so
  // the variant's alternative tells which range it came from.
  if (!negative) {
    if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Resolved{kInt, static_cast<int64_t>(magnitude)};
    }
    return Resolved{kInt, magnitude};
  }
  // The negation is done in unsigned arithmetic, so a magnitude of exactly 2^63 becomes INT64_MIN
  // without signed overflow. A larger magnitude returns nullopt, and ResolvePlain then tries the
  // float shape: "-9223372036854775809" ends as a double.
  if (magnitude <= uint64_t{1} << 63) {
    return Resolved{kInt, static_cast<int64_t>(0 - magnitude)};
  }
  return std::nullopt;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool FloatLook(std::string_view s) {
  // A single left-to-right scan that must consume the whole text, and an exponent needs at least
  // one digit. "1.", ".5" and "1e5" pass; ".", "1e" and "e5" do not.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && Digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && Digit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && Digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<double> ParseFloat(std::string_view s) {
  if (!FloatLook(s)) return std::nullopt;
  // FloatLook has already ensured s is not empty. The sign is stripped because from_chars does not
  // accept '+', and negating afterwards keeps "-0" as negative zero.
  bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    v = std::fabs(v) < 1 ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Reads up to `max` digits (at least one) into `out`.
bool Number(std::string_view s, std::size_t& i, std::size_t min, std::size_t max, int& out) {
  // Reading stops after max digits even when more follow, and the result is false when fewer than
  // min were read. In both cases i is left just past the digits read, which callers use to check
  // the next separator.
  std::size_t start = i;
  out = 0;
  while (i < s.size() && Digit(s[i]) && i - start < max) out = out * 10 + (s[i++] - '0');
  return i - start >= min;
}

// Dates as YYYY-M-D, optionally followed by a time ("T", "t" or a blank between), the time
// zone required after T and not allowed after a blank.
bool TimestampLook(std::string_view s) {
  std::size_t i = 0;
  int year, month, day;
  if (!Number(s, i, 4, 4, year) || i >= s.size() || s[i++] != '-') return false;
  if (!Number(s, i, 1, 2, month) || i >= s.size() || s[i++] != '-') return false;
  if (!Number(s, i, 1, 2, day)) return false;
  // February allows 29 here, and the leap rule below then rejects it in common years. 2023-02-29
  // and 1900-02-29 fail; 2024-02-29 and 2000-02-29 pass.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  if (i == s.size()) return true;
  char sep = s[i++];
  if (sep != 'T' && sep != 't' && sep != ' ') return false;
  int h, m, sec;
  if (!Number(s, i, 1, 2, h) || i >= s.size() || s[i++] != ':') return false;
  if (!Number(s, i, 1, 2, m) || i >= s.size() || s[i++] != ':') return false;
  if (!Number(s, i, 1, 2, sec)) return false;
  if (h > 23 || m > 59 || sec > 59) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int ignored;
    if (!Number(s, i, 1, 9, ignored)) return false;
  }
  // A fraction of up to nine digits is read and its value discarded. With a blank separator the
  // text must end here. After T or t it must end with Z or a +HH:MM or -HH:MM offset, as in
  // "2001-12-14t21:59:43.10-05:00".
  if (sep == ' ') return i == s.size();
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
    int zh, zm;
    if (!Number(s, i, 2, 2, zh) || i >= s.size() || s[i++] != ':') return false;
    return Number(s, i, 2, 2, zm) && i == s.size() && zh <= 23 && zm <= 59;
  }
  return false;
}

Resolved ResolvePlain(const std::string& tag, const std::string& in) {
  if (tag == kStr || tag == kBinary) return {kStr, in};
  // The word table is checked before any shape check, so ".inf" and ".nan" never reach ParseFloat,
  // and "<<" becomes a merge key.
  if (auto it = Words().find(in); it != Words().end()) return it->second;
  char c = in.empty() ? '\0' : in[0];
  if (c == '.') {
    if (auto f = ParseFloat(in)) return {kFloat, *f};
  } else if (Digit(c) || c == '+' || c == '-') {
    // Timestamps are recognised only when untagged or under the timestamp tag. The value carries
    // only the type, not the date.
    if ((tag.empty() || tag == kTimestamp) && TimestampLook(in)) return {kTimestamp, Timestamp{}};
    // Underscores are dropped anywhere before the number checks: "1_000" is 1000 and "0b1010_0111"
    // is 167. Text starting with '.' skips this step.
    std::string plain;
    for (char ch : in) {
      if (ch != '_') plain += ch;
    }
    if (auto i = ParseInteger(plain)) return *i;
    if (auto f = ParseFloat(plain)) return {kFloat, *f};
  }
  return {kStr, in};
}

}  // namespace

Resolved Resolve(const Node& scalar) {
  const std::string& tag = scalar.tag == "!" ? kStr : scalar.tag;
  if (tag.empty() && scalar.style != ScalarStyle::kPlain) return {kStr, scalar.value};
  bool resolvable = tag.empty() || tag == kStr || tag == kBool || tag == kInt || tag == kFloat ||
                    tag == kTimestamp || tag == kNull;
  if (!resolvable) return {tag, scalar.value};
  Resolved r = ResolvePlain(tag, scalar.value);
  if (tag.empty() || tag == r.tag) return r;
  // An integer under the float tag is converted, so "!!float 10" gives 10.0. Other mismatches,
  // such as "!!int 3.5" or "!!bool maybe", fall through to the last line.
  if (tag == kFloat && r.tag == kInt) {
    if (auto* i = std::get_if<int64_t>(&r.value)) return {kFloat, static_cast<double>(*i)};
    if (auto* u = std::get_if<uint64_t>(&r.value)) return {kFloat, static_cast<double>(*u)};
  }
  // The explicit tag does not fit the text: the text stays, under the tag it was given.
  return {tag, scalar.value};
}

}  // namespace hullwatch::platform::yaml
