/*
 * Produces Go's text forms of floats, quoted strings and durations, parses Go duration strings,
 * and expands Printf-style format strings. FormatFloat takes the shortest scientific text from
 * std::to_chars and switches to fixed form when the exponent lies in range. Quote walks the input
 * one DecodeRune step at a time. FormatDuration uses FracDigits to peel the fractional digits off
 * an unsigned magnitude. ParseDuration accumulates an unsigned magnitude bounded by kMax. Format
 * receives arguments that Sprintf has already turned into text.
 */
#include "platform/text/go_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/text/unicode.h"

namespace hullwatch::platform::text {
namespace {

// The exponent is read from the shortest scientific text. For 123456.0 that text is "1.23456e+05",
// so the exponent is 5; with a limit of 6 the value is re-rendered in shortest fixed form as
// "123456". For 1e6 the exponent is 6, so "1e+06" is returned unchanged.
std::string FormatFloatWithLimit(double v, int exp_limit) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, sci.ptr - buf);
  auto e = s.find('e');
  int exp = 0;
  // std::from_chars rejects a leading '+', so it is skipped; a '-' is left in place for from_chars
  // to read.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  if (exp < -4 || exp >= exp_limit) return std::string(s);
  auto fix = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fix.ptr - buf);
}

void AppendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
  char buf[16];
  // "%0*x" zero-pads lowercase hex to `digits` width, so 0x1F with 2 digits gives "\x1f". The
  // longest output, "\U" plus eight digits, fits in the buffer.
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, v);
  out += buf;
}

// 2^63 is one more than the largest int64. Using it as the magnitude bound lets the most negative
// duration be reached.
constexpr uint64_t kMax = uint64_t{1} << 63;

// Divides v by 10^prec in place, leaving the integer part in v. Returns the removed digits as "."
// plus those digits with trailing zeros dropped, or "" when all are zero. For v=1500000000 and
// prec 9, v becomes 1 and the result is ".5".
std::string FracDigits(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char d = static_cast<char>('0' + v % 10);
    print = print || d != '0';
    if (print) digits.insert(digits.begin(), d);
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

std::string FormatFloat(double v) { return FormatFloatWithLimit(v, 6); }

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    // An invalid UTF-8 sequence is written as the byte at i in \x form.
    if (r < 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r >= 0x20 && r < 0x7F) {
      out += static_cast<char>(r);
    } else if (r >= 0x80 && IsGraphic(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            AppendHex(out, "\\x", r, 2);
          } else if (r < 0x10000) {
            AppendHex(out, "\\u", r, 4);
          } else {
            AppendHex(out, "\\U", r, 8);
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string FormatDuration(Duration d) {
  const bool neg = d.count() < 0;
  // The magnitude is negated in unsigned arithmetic, so even the minimum int64 has a valid
  // magnitude.
  uint64_t u =
      neg ? uint64_t(0) - static_cast<uint64_t>(d.count()) : static_cast<uint64_t>(d.count());
  std::string out;
  if (u < 1000000000) {
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    // For values under a second, the unit depends on size. For 1500 ns, prec is 3, FracDigits
    // leaves u=1 and returns ".5", giving "1.5µs".
    if (u < 1000) {
      prec = 0, unit = "ns";
    } else if (u < 1000000) {
      prec = 3, unit = "\u00b5s";
    } else {
      prec = 6, unit = "ms";
    }
    std::string frac = FracDigits(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // For 3661e9 ns the fraction is "" and u=3661, which gives "1s"; then u=61 gives "1m1s"; then
    // u=1 gives "1h1m1s".
    std::string frac = FracDigits(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

tl::expected<Duration, Error> ParseDuration(std::string_view orig) {
  auto invalid = [&] { return tl::unexpected(Error("time: invalid duration " + Quote(orig))); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", with or without a sign, is the only form accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  uint64_t d = 0;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    if (!(s[0] == '.' || is_digit(s[0]))) return invalid();
    uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      // The check comes before the multiply, so the integer part can never wrap before it is
      // compared with kMax.
      if (v > kMax / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMax) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t k = 0;
      for (; k < s.size() && is_digit(s[k]); ++k) {
        // Fraction digits beyond the representable precision are still consumed, but they no
        // longer change f or scale.
        if (overflow) continue;
        if (f > (kMax - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[k] - '0');
        if (y > kMax) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = k > 0;
      s.remove_prefix(k);
    }
    if (!pre && !post) return invalid();
    std::size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || is_digit(s[u]))) ++u;
    if (u == 0) {
      return tl::unexpected(Error("time: missing unit in duration " + Quote(orig)));
    }
    std::string_view unit_name = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit;
    if (unit_name == "ns") {
      unit = 1;
    } else if (unit_name == "us" || unit_name == "\u00b5s" || unit_name == "\u03bcs") {
      unit = 1000;
    } else if (unit_name == "ms") {
      unit = 1000000;
    } else if (unit_name == "s") {
      unit = 1000000000;
    } else if (unit_name == "m") {
      unit = 60 * uint64_t{1000000000};
    } else if (unit_name == "h") {
      unit = 3600 * uint64_t{1000000000};
    } else {
      return tl::unexpected(
          Error("time: unknown unit " + Quote(unit_name) + " in duration " + Quote(orig)));
    }
    if (v > kMax / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // The fraction is scaled by unit/scale. For "1.5h": v=1 and f=5 with scale 10, so
      // v=3600e9+5*360e9=5400e9.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    d += v;
    if (d > kMax) return invalid();
  }
  // A negative result may reach a magnitude of exactly 2^63, which is the minimum int64. A
  // positive result must stay at or below 2^63-1.
  if (neg) return Duration(static_cast<int64_t>(uint64_t(0) - d));
  if (d > kMax - 1) return invalid();
  return Duration(static_cast<int64_t>(d));
}

namespace detail {

// A '%' at the very end is copied literally. Each verb other than %% consumes the next argument.
// %q quotes the text, or wraps a char in single quotes; every other verb prints the text as is.
// For "%d %q" with "3" and "x", the result is 3 "x".
std::string Format(std::string_view format, const Arg* args, std::size_t n) {
  std::string out;
  out.reserve(format.size() + 16 * n);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= n) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    if (verb == 'q') {
      out += a.is_char ? "'" + a.text + "'" : Quote(a.text);
    } else {
      out += a.text;
    }
  }
  // Unused arguments are listed as "%!(EXTRA a b)".
  if (next < n) {
    out += "%!(EXTRA";
    for (; next < n; ++next) out += " " + args[next].text;
    out += ")";
  }
  return out;
}

}  // namespace detail
}  // namespace hullwatch::platform::text
