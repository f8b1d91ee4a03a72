#include "platform/text/errno_text.h"

#include <cstring>

#include "platform/text/ascii.h"

namespace hullwatch::platform::text {
namespace {

constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r: thread-safe, and returns either buf or a static text.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && IsUpper(text[0]) && !(text.size() > 1 && IsUpper(text[1]))) {
    text[0] = ToLower(text[0]);
  }
  return text;
}

std::string PathErrorText(std::string_view op, std::string_view path, int err) {
  std::string out(op);
  out += ' ';
  out += path;
  out += ": ";
  out += ErrnoText(err);
  return out;
}

}  // namespace hullwatch::platform::text
