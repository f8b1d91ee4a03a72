// Finding the first JSON value of an answer as a streaming decoder does, with its error texts.

#include <cstdint>
#include <string>
#include <vector>

#include "metrics/decode.h"
#include "platform/text/go_format.h"

namespace hullwatch::metrics {
namespace {

// Push fails with "exceeded max depth" once more than this many arrays and objects are open, so
// the 10001st nested '[' is the failing byte.
constexpr std::size_t kMaxNestingDepth = 10000;

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A byte as the decoder names it in its errors: the byte read as a code point, quoted.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  if (c < 0x80) {
    utf8 = std::string(1, static_cast<char>(c));
  } else {
    utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  const std::string q = platform::text::Quote(utf8);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// The streaming decoder's state machine, one byte at a time.
class Scanner {
 public:
  // kEndBefore means the value ended just before the current byte, which is not part of it;
  // kEndAfter means the current byte closed a top-level array or object.
  enum Result { kContinue, kEndBefore, kEndAfter, kError };

  Result Step(unsigned char c) {
    switch (state_) {
      // Entered right after '['; a ']' here closes an empty array through EndValue, which finds
      // kArrayValue on top and pops.
      case State::kBeginValueOrEmpty:
        if (IsSpace(c)) return kContinue;
        if (c == ']') return EndValue(c);
        return BeginValue(c);
      case State::kBeginValue:
        return BeginValue(c);
      case State::kBeginStringOrEmpty:
        if (IsSpace(c)) return kContinue;
        // Right after '{' the top still says kObjectKey, which would reject '}', so it is switched
        // first to let EndValue close the empty object.
        if (c == '}') {
          stack_.back() = Parse::kObjectValue;
          return EndValue(c);
        }
        return BeginString(c);
      case State::kBeginString:
        return BeginString(c);
      case State::kEndValue:
        return EndValue(c);
      case State::kInString:
        if (c == '"') return Go(State::kEndValue);
        if (c == '\\') return Go(State::kInStringEsc);
        if (c < 0x20) return Fail(c, "in string literal");
        return kContinue;
      case State::kInStringEsc:
        switch (c) {
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '/':
          case '"':
            return Go(State::kInString);
          case 'u':
            return Go(State::kEscU0);
          default:
            return Fail(c, "in string escape code");
        }
      case State::kEscU0:
      case State::kEscU1:
      case State::kEscU2:
      case State::kEscU3:
        if (!IsHex(c)) return Fail(c, "in \\u hexadecimal character escape");
        // Relies on kEscU0 to kEscU3 being consecutive in State: four hex digits, then back into
        // the string.
        return Go(state_ == State::kEscU3 ? State::kInString
                                          : static_cast<State>(static_cast<int>(state_) + 1));
      case State::kNeg:
        if (c == '0') return Go(State::kZero);
        if (c >= '1' && c <= '9') return Go(State::kOne);
        return Fail(c, "in numeric literal");
      case State::kOne:
        if (IsDigit(c)) return kContinue;
        return Zero(c);
      // A leading zero takes no more digits; "01" ends the top-level value "0" before the '1',
      // while inside "[01]" the '1' fails after the array element.
      case State::kZero:
        return Zero(c);
      case State::kDot:
        if (IsDigit(c)) return Go(State::kDot0);
        return Fail(c, "after decimal point in numeric literal");
      case State::kDot0:
        if (IsDigit(c)) return kContinue;
        if (c == 'e' || c == 'E') return Go(State::kE);
        return EndValue(c);
      case State::kE:
        if (c == '+' || c == '-') return Go(State::kESign);
        return ESign(c);
      case State::kESign:
        return ESign(c);
      case State::kE0:
        if (IsDigit(c)) return kContinue;
        return EndValue(c);
      case State::kLiteral:
        // Compares byte by byte with the rest of the literal; "tru e" fails at the blank with "in
        // literal true (expecting 'e')".
        if (c != *literal_) {
          return Fail(c, platform::text::Sprintf("in literal %s (expecting %s)", literal_name_,
                                                 QuoteChar(static_cast<unsigned char>(*literal_))));
        }
        if (*++literal_ == '\0') return Go(State::kEndValue);
        return kContinue;
      case State::kError:
        return kError;
    }
    // Reached only for a state value outside the enum.
    return kError;
  }

  const std::string& error() const { return error_; }
  // Inside a string only quotes, backslashes and control bytes matter, so callers may skip the
  // other bytes without stepping through them.
  bool InString() const { return state_ == State::kInString; }

 private:
  enum class State {
    kBeginValueOrEmpty,
    kBeginValue,
    kBeginStringOrEmpty,
    kBeginString,
    kEndValue,
    kInString,
    kInStringEsc,
    kEscU0,
    kEscU1,
    kEscU2,
    kEscU3,
    kNeg,
    kOne,
    kZero,
    kDot,
    kDot0,
    kE,
    kESign,
    kE0,
    kLiteral,
    kError,
  };
  // What the innermost open container accepts next; the stack holds one entry per open array or
  // object.
  enum class Parse : uint8_t { kObjectKey, kObjectValue, kArrayValue };

  Result Go(State s) {
    state_ = s;
    return kContinue;
  }

  Result Fail(unsigned char c, const std::string& context) {
    state_ = State::kError;
    error_ = "invalid character " + QuoteChar(c) + " " + context;
    return kError;
  }

  // Pushes before checking, so the new level is counted by the depth test.
  Result Push(unsigned char c, Parse p, State next) {
    stack_.push_back(p);
    if (stack_.size() > kMaxNestingDepth) return Fail(c, "exceeded max depth");
    return Go(next);
  }

  Result Literal(const char* rest, const char* name) {
    literal_ = rest;
    literal_name_ = name;
    return Go(State::kLiteral);
  }

  Result BeginValue(unsigned char c) {
    if (IsSpace(c)) return Go(State::kBeginValue);
    switch (c) {
      case '{':
        return Push(c, Parse::kObjectKey, State::kBeginStringOrEmpty);
      case '[':
        return Push(c, Parse::kArrayValue, State::kBeginValueOrEmpty);
      case '"':
        return Go(State::kInString);
      case '-':
        return Go(State::kNeg);
      case '0':
        return Go(State::kZero);
      case 't':
        return Literal("rue", "true");
      case 'f':
        return Literal("alse", "false");
      case 'n':
        return Literal("ull", "null");
      default:
        if (c >= '1' && c <= '9') return Go(State::kOne);
        return Fail(c, "looking for beginning of value");
    }
  }

  Result BeginString(unsigned char c) {
    if (IsSpace(c)) return kContinue;
    if (c == '"') return Go(State::kInString);
    return Fail(c, "looking for beginning of object key string");
  }

  Result Zero(unsigned char c) {
    if (c == '.') return Go(State::kDot);
    if (c == 'e' || c == 'E') return Go(State::kE);
    return EndValue(c);
  }

  Result ESign(unsigned char c) {
    if (IsDigit(c)) return Go(State::kE0);
    return Fail(c, "in exponent of numeric literal");
  }

  // With an empty stack it returns without changing state_, so feeding another byte repeats the
  // same answer; ScanFirstValue relies on that at end of input.
  Result EndValue(unsigned char c) {
    if (stack_.empty()) return kEndBefore;  // a top-level scalar ends at the byte after it
    state_ = State::kEndValue;
    // Whitespace between a value and its separator keeps the state at kEndValue.
    if (IsSpace(c)) return kContinue;
    switch (stack_.back()) {
      case Parse::kObjectKey:
        if (c == ':') {
          stack_.back() = Parse::kObjectValue;
          return Go(State::kBeginValue);
        }
        return Fail(c, "after object key");
      case Parse::kObjectValue:
        if (c == ',') {
          stack_.back() = Parse::kObjectKey;
          return Go(State::kBeginString);
        }
        if (c == '}') return Pop();
        return Fail(c, "after object key:value pair");
      case Parse::kArrayValue:
        if (c == ',') return Go(State::kBeginValue);
        if (c == ']') return Pop();
        return Fail(c, "after array element");
    }
    return kError;
  }

  Result Pop() {
    stack_.pop_back();
    state_ = State::kEndValue;
    return stack_.empty() ? kEndAfter : kContinue;
  }

  // Starts with an empty stack in kBeginValue, so leading whitespace is skipped by BeginValue.
  State state_ = State::kBeginValue;
  std::vector<Parse> stack_;
  const char* literal_ = "";
  const char* literal_name_ = "";
  std::string error_;
};

}  // namespace

// Returns the byte range [begin, end) of the first JSON value in body, or {0, 0, error}; bytes
// after the value are never examined. For "  [1] x" begin is 2 and the ']' at 4 gives end 5. For
// "12 " the blank at 2 ends the number, giving {0, 2}.
ScannedValue ScanFirstValue(std::string_view body) {
  Scanner scanner;
  std::size_t begin = body.size();
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Fast path over string content: bytes that cannot change the string state are skipped, and a
    // body ending inside a string leaves the loop with the scanner still in the string.
    if (scanner.InString()) {
      while (i < body.size()) {
        const auto b = static_cast<unsigned char>(body[i]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++i;
      }
      if (i == body.size()) break;
    }
    const auto c = static_cast<unsigned char>(body[i]);
    // begin is the first non-blank byte seen, whether or not it turns out valid.
    if (begin == body.size() && !IsSpace(c)) begin = i;
    switch (scanner.Step(c)) {
      case Scanner::kContinue:
        break;
      case Scanner::kEndBefore:
        return {begin, i, std::nullopt};
      case Scanner::kEndAfter:
        return {begin, i + 1, std::nullopt};
      case Scanner::kError:
        return {0, 0, Error(scanner.error())};
    }
  }
  // An empty or all-blank body reports "EOF" rather than "unexpected EOF".
  if (begin == body.size()) return {0, 0, Error("EOF")};
  // A blank is fed to settle what was pending: a finished top-level number or literal such as "12"
  // ends with kEndBefore. An open container, an unterminated string, "tr" or "1." do not, and give
  // "unexpected EOF".
  if (scanner.Step(' ') == Scanner::kEndBefore) return {begin, body.size(), std::nullopt};
  return {0, 0, Error("unexpected EOF")};
}

// Copies well-formed UTF-8 sequences as they are and replaces each byte that does not start one
// with U+FFFD, advancing one byte. "\xE2\x82" at the end of the text becomes two replacements,
// since the lead's sequence runs past the end and 0x82 starts nothing.
std::string ReplaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      n = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    }
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Rejects overlong three-byte forms, UTF-16 surrogates, overlong four-byte forms and code
      // points above 0x10FFFF.
      ok = !(n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
           !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace hullwatch::metrics
