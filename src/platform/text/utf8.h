#pragma once
// UTF-8 decoding: one rune at a time, validity and code-point counts. Pure and thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace hullwatch::platform::text {

// Returned in place of a rune for a byte that starts no valid sequence.
inline constexpr int32_t kRuneError = -1;

// Decodes the UTF-8 sequence at s[i] (i < s.size()): the code point and its length in bytes, or
// (kRuneError, 1) for an invalid, truncated, overlong or surrogate sequence.
std::pair<int32_t, int> DecodeRune(std::string_view s, std::size_t i = 0);
// Whether `s` is valid UTF-8 (no surrogates, no overlongs).
bool ValidUTF8(std::string_view s);
// Code points in `s`; each byte of a broken sequence counts as one.
std::size_t RuneCount(std::string_view s);
// `s` with every byte that starts no valid sequence replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);
// Appends the UTF-8 form of `r` (U+FFFD for a surrogate or a value out of range).
void AppendRune(std::string& out, int32_t r);

}  // namespace hullwatch::platform::text
