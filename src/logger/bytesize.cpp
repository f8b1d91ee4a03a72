#include "logger/bytesize.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/text/ascii.h"
#include "platform/text/go_format.h"

namespace hullwatch::logger {
namespace {

struct Unit {
  std::string_view name;
  uint64_t multiplier;
};

constexpr uint64_t kKilo = 1000, kKibi = 1024;
constexpr std::array<Unit, 26> kUnits = {{
    {"", 1},
    {"b", 1},
    {"k", kKilo},
    {"kb", kKilo},
    {"ki", kKibi},
    {"kib", kKibi},
    {"m", kKilo* kKilo},
    {"mb", kKilo* kKilo},
    {"mi", kKibi* kKibi},
    {"mib", kKibi* kKibi},
    {"g", kKilo* kKilo* kKilo},
    {"gb", kKilo* kKilo* kKilo},
    {"gi", kKibi* kKibi* kKibi},
    {"gib", kKibi* kKibi* kKibi},
    {"t", kKilo* kKilo* kKilo* kKilo},
    {"tb", kKilo* kKilo* kKilo* kKilo},
    {"ti", kKibi* kKibi* kKibi* kKibi},
    {"tib", kKibi* kKibi* kKibi* kKibi},
    {"p", kKilo* kKilo* kKilo* kKilo* kKilo},
    {"pb", kKilo* kKilo* kKilo* kKilo* kKilo},
    {"pi", kKibi* kKibi* kKibi* kKibi* kKibi},
    {"pib", kKibi* kKibi* kKibi* kKibi* kKibi},
    {"e", kKilo* kKilo* kKilo* kKilo* kKilo* kKilo},
    {"eb", kKilo* kKilo* kKilo* kKilo* kKilo* kKilo},
    {"ei", kKibi* kKibi* kKibi* kKibi* kKibi* kKibi},
    {"eib", kKibi* kKibi* kKibi* kKibi* kKibi* kKibi},
}};

// The zeros of the Unicode decimal-digit ranges beyond ASCII; each range holds ten digits.
constexpr int32_t kDigitZeros[] = {
    0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
    0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,
    0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
    0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC,
    0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

bool IsUnicodeDigit(int32_t r) {
  return std::any_of(std::begin(kDigitZeros), std::end(kDigitZeros),
                     [r](int32_t zero) { return r >= zero && r < zero + 10; });
}

// Decodes the character at s[i] into r and returns its length; a broken sequence is one byte
// standing for no character (r = -1).
std::size_t NextRune(std::string_view s, std::size_t i, int32_t& r) {
  auto [rune, len] = platform::text::DecodeRune(s, i);
  r = rune;
  return static_cast<std::size_t>(len);
}

Error ParseFloatError(std::string_view number, std::string_view reason) {
  return Error("strconv.ParseFloat: parsing " + platform::text::Quote(number) + ": " +
               std::string(reason));
}

// A decimal number of digits with at most one point; nothing else is ever in the number part.
tl::expected<double, Error> ParseNumber(std::string_view number) {
  bool digit = false, point = false;
  for (char c : number) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return tl::unexpected(ParseFloatError(number, "invalid syntax"));
    }
  }
  if (!digit) return tl::unexpected(ParseFloatError(number, "invalid syntax"));
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Tiny values round to zero; only a non-zero integer part can overflow.
    auto int_part = number.substr(0, number.find('.'));
    if (int_part.find_first_not_of('0') == std::string_view::npos) return 0.0;
    return tl::unexpected(ParseFloatError(number, "value out of range"));
  }
  if (ec != std::errc() || ptr != number.data() + number.size()) {
    return tl::unexpected(ParseFloatError(number, "invalid syntax"));
  }
  return value;
}

using platform::text::TrimSpace;

}  // namespace

tl::expected<uint64_t, Error> ParseBytes(std::string_view text) {
  // The run of digits, points and commas is counted in characters, and a character count is
  // then taken as a byte count: a digit outside ASCII thus leaves a broken number behind.
  std::size_t runes = 0, bytes = 0;
  while (bytes < text.size()) {
    int32_t r;
    std::size_t len = NextRune(text, bytes, r);
    if (!((r >= '0' && r <= '9') || r == '.' || r == ',' || (r > 0x7F && IsUnicodeDigit(r)))) {
      break;
    }
    bytes += len;
    ++runes;
  }
  std::string_view run = text.substr(0, runes);
  std::string number;
  number.reserve(run.size());
  for (char c : run) {
    if (c != ',') number += c;
  }
  auto value = ParseNumber(number);
  if (!value) return tl::unexpected(value.error());

  const std::string unit = platform::text::ToLower(TrimSpace(text.substr(runes)));
  auto found =
      std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& u) { return u.name == unit; });
  if (found == kUnits.end()) return tl::unexpected(Error("unhandled size name: " + unit));

  double size = *value * static_cast<double>(found->multiplier);
  if (size >= 18446744073709551616.0) {
    return tl::unexpected(Error("too large: " + std::string(text)));
  }
  return static_cast<uint64_t>(size);
}

int64_t ClampSize(uint64_t bytes) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(std::min(bytes, kMax));
}

}  // namespace hullwatch::logger
