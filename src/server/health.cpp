#include "server/health.h"

#include <cstdint>

#include "logger/logger.h"
#include "platform/text/go_format.h"

namespace hullwatch::server {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one rune at the front of `s` as Go's utf8.DecodeRuneInString does: an invalid or
// truncated sequence, a surrogate or an overlong form gives (-1, 1).
std::pair<int32_t, size_t> DecodeRune(std::string_view s) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  int32_t r;
  int32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2, r = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3, r = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (s.size() < n) return {-1, 1};
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xc0) != 0x80) return {-1, 1};
    r = (r << 6) | (b & 0x3f);
  }
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {-1, 1};
  return {r, n};
}

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

// A JSON string as Go's json.Encoder writes it with HTML escaping on (its default).
void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    const auto c = static_cast<uint8_t>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      s.remove_prefix(1);
      continue;
    }
    auto [rune, size] = DecodeRune(s);
    if (rune < 0) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      // Valid JSON, but they end a line in JavaScript.
      AppendUnicodeEscape(out, static_cast<uint32_t>(rune));
    } else {
      out.append(s.substr(0, size));
    }
    s.remove_prefix(size);
  }
  out += '"';
}

void LogFailure(std::string_view message, const platform::http::Request& r, const Error& err) {
  logger::WithFields({{"method", r.method}, {"path", r.path}, {"error", err}}).Error(message);
}

}  // namespace

std::string EncodeHealthz(std::string_view status, std::string_view message) {
  std::string out = "{\"status\":";
  AppendJSONString(out, status);
  out += ",\"message\":";
  AppendJSONString(out, message);
  out += "}\n";
  return out;
}

void WriteHealthzWith(platform::http::ResponseWriter& w, const platform::http::Request& r,
                      std::string_view name, const HealthzEncoder& encode) {
  const std::string message = platform::text::Sprintf("%s is running normally.", name);
  w.Header().Set("Content-Type", "application/json");
  auto body = encode("ok", message);
  if (!body) {
    LogFailure("Failed to encode healthz response", r, body.error());
    platform::http::WriteError(w, "Internal Server Error", 500);
    return;
  }
  w.WriteHeader(200);
  auto written = w.Write(*body);
  if (!written) LogFailure("Failed to write healthz response to client", r, written.error());
}

void WriteHealthz(platform::http::ResponseWriter& w, const platform::http::Request& r,
                  std::string_view name) {
  WriteHealthzWith(w, r, name, [](std::string_view status, std::string_view message) {
    return tl::expected<std::string, Error>(EncodeHealthz(status, message));
  });
}

}  // namespace hullwatch::server
