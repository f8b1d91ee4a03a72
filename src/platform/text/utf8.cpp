/*
 * Decodes and encodes UTF-8 by hand. DecodeRune is the single decoder; the validity check, rune
 * counting and repair loops all step through a string by the length it returns. An invalid byte
 * therefore always advances them by exactly one byte.
 */
#include "platform/text/utf8.h"

namespace hullwatch::platform::text {

std::pair<int32_t, int> DecodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  // Lead bytes 0x80 to 0xC1 get length 0 and are rejected, since they are continuation bytes or
  // would start overlong two-byte forms.
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return {kRuneError, 1};
  // The lead byte keeps its low 7 - len bits; each continuation byte then adds six more.
  int32_t r = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, len};
}

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (r < 0) return false;
    i += n;
  }
  return true;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) i += DecodeRune(s, i).second;
  return count;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (r < 0) {
      // A truncated sequence yields one U+FFFD per byte, because each failing byte is consumed on
      // its own.
      AppendRune(out, 0xFFFD);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

void AppendRune(std::string& out, int32_t r) {
  // U+00E9 becomes 0xC3 0xA9: the lead byte carries the top bits and each following byte carries
  // six more.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  auto u = static_cast<uint32_t>(r);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace hullwatch::platform::text
