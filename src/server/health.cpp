/*
 * Builds the /healthz reply. EncodeHealthz writes a fixed two-field JSON object through
 * AppendJSONString. WriteHealthzWith sets the JSON content type, encodes, and only then decides
 * between 200 and a logged 500. WriteHealthz plugs in EncodeHealthz, whose result is never an
 * error.
 */
#include "server/health.h"

#include <cstdint>

#include "platform/log/log.h"
#include "platform/text/go_format.h"

namespace hullwatch::server {

namespace log = platform::log;

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

// A JSON string as Go's json.Encoder writes it with HTML escaping on (its default).
void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    const auto c = static_cast<uint8_t>(s[0]);
    // Bytes below 0x80 are copied or escaped one at a time. Anything else goes through UTF-8
    // decoding, so valid multi-byte sequences are copied whole.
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
    auto [rune, size] = platform::text::DecodeRune(s);
    // A negative rune marks invalid UTF-8. The replacement escape is written, and the input
    // advances by the size DecodeRune returned.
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
  log::WithFields({{"method", r.method}, {"path", r.path}, {"error", err}}).Error(message);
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
  // No status has been sent yet at this point, so WriteError can still answer with 500.
  if (!body) {
    LogFailure("Failed to encode healthz response", r, body.error());
    platform::http::WriteError(w, "Internal Server Error", 500);
    return;
  }
  w.WriteHeader(200);
  auto written = w.Write(*body);
  // The 200 status is already sent, so a failed write can only be logged.
  if (!written) LogFailure("Failed to write healthz response to client", r, written.error());
}

void WriteHealthz(platform::http::ResponseWriter& w, const platform::http::Request& r,
                  std::string_view name) {
  WriteHealthzWith(w, r, name, [](std::string_view status, std::string_view message) {
    return tl::expected<std::string, Error>(EncodeHealthz(status, message));
  });
}

}  // namespace hullwatch::server
