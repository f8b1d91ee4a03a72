// The shared small helpers: printability, UTF-8 decoding, errno texts and ASCII folding.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/text/ascii.h"
#include "platform/text/errno_text.h"
#include "platform/text/go_format.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace hullwatch::platform::text {
namespace {

TEST(IsGraphic, FollowsTheUnicodeCategory) {
  struct Case {
    int32_t r;
    bool graphic;
    const char* why;
  } cases[] = {
      {'a', true, "ASCII letter"},
      {' ', true, "ASCII space"},
      {0x7F, false, "DEL"},
      {0x85, false, "C1 control"},
      {0xA0, true, "no-break space, Zs"},
      {0x3000, true, "ideographic space, Zs"},
      {0xAD, false, "soft hyphen, Cf"},
      {0xE9, true, "e acute, Ll"},
      {0x301, true, "combining acute, Mn"},
      {0x4E2D, true, "CJK ideograph"},
      {0x1F600, true, "emoji, So"},
      {0x0661, true, "Arabic-Indic digit, Nd"},
      {0x200B, false, "zero width space, Cf"},
      {0x2028, false, "line separator, Zl"},
      {0x2029, false, "paragraph separator, Zp"},
      {0xE0001, false, "language tag, Cf"},
      {0xE007F, false, "cancel tag, Cf"},
      {0x110BD, false, "Kaithi number sign, Cf"},
      {0xFEFF, false, "byte order mark, Cf"},
      {0xE000, false, "private use"},
      {0xD800, false, "surrogate"},
      {0x0378, false, "unassigned"},
      {0x10FFFF, false, "noncharacter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(IsGraphic(c.r), c.graphic);
  }
}

TEST(Quote, EscapesEveryCharacterThatIsNotGraphic) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},  // U+E0001
      {"\xF3\xA0\x81\xBF", "\"\\U000e007f\""},  // U+E007F
      {"\xF0\x91\x82\xBD", "\"\\U000110bd\""},  // U+110BD
      {"a\xE2\x80\x8B"
       "b",
       "\"a\\u200bb\""},               // U+200B
      {"\xC2\xA0", "\"\xC2\xA0\""},    // U+00A0, a space separator
      {"e\xCC\x81", "\"e\xCC\x81\""},  // a combining mark
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xC2\x85", "\"\\u0085\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

TEST(DecodeRune, RefusesBrokenSequencesOneByteAtATime) {
  struct Case {
    std::string in;
    int32_t rune;
    int len;
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE4\xB8\xAD", 0x4E2D, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80", kRuneError, 1},              // lone continuation byte
      {"\xC0\x80", kRuneError, 1},          // overlong NUL
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong "/"
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate U+D800
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kRuneError, 1},
      {"\xE4\xB8", kRuneError, 1},  // truncated
      {"\xE4"
       "A\xAD",
       kRuneError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    auto [rune, len] = DecodeRune(c.in);
    EXPECT_EQ(rune, c.rune);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(ValidUTF8(c.in), c.rune != kRuneError);
  }
  EXPECT_EQ(RuneCount("a\xE4\xB8\xAD\xFF\xE4\xB8"), 5u);  // a, U+4E2D, then three broken bytes
}

TEST(ToValidUTF8, ReplacesEachBadByte) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"a\xffz", "a\xEF\xBF\xBDz"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xe2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {"\xf0\x9f\x90\xb3", "\xf0\x9f\x90\xb3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToValidUTF8(c.in), c.out);
  }
}

TEST(AppendRune, RoundTripsThroughDecodeRune) {
  for (int32_t r : {0x41, 0x7FF, 0x800, 0xFFFD, 0x10000, 0x10FFFF}) {
    std::string s;
    AppendRune(s, r);
    EXPECT_EQ(DecodeRune(s), std::make_pair(r, static_cast<int>(s.size())));
  }
  std::string s;
  AppendRune(s, 0xD800);
  EXPECT_EQ(s, "\xEF\xBF\xBD");
}

TEST(ErrnoText, LowersTheFirstLetterButNotAnAcronym) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EIO, "input/output error"},
      {EDOTDOT, "RFS specific error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrnoText(c.err), c.text);
  }
  EXPECT_EQ(PathErrorText("open", "/x.yaml", ENOENT), "open /x.yaml: no such file or directory");
}

TEST(Ascii, FoldsAndTrimsOnlyAscii) {
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_FALSE(EqualFold("abc", "ab"));
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII, not folded
  EXPECT_EQ(ToLower("MiXeD-1\xC3\x89"), "mixed-1\xC3\x89");
  EXPECT_EQ(TrimSpace(" \t\r\n\v\fx y\n"), "x y");
  EXPECT_EQ(TrimSpace("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_TRUE(IsDigit('7'));
  EXPECT_FALSE(IsDigit('a'));
  EXPECT_FALSE(IsSpace('\0'));
}

}  // namespace
}  // namespace hullwatch::platform::text
