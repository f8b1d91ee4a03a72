/*
 * Builds the wire response for a handler's Exchange and the server's bare error answers. A handler
 * sets headers and calls WriteHeader and Write. WriteHeader freezes a copy of the headers and any
 * valid Content-Length, Write counts and buffers bytes and may flush them early, and Finish
 * decides whether the connection must close. Head then turns the frozen headers into a Beast
 * response, choosing the framing from the version, the length and whether this is the last piece.
 * RunHandler catches exceptions from the handler and, while no head has gone out, replaces the
 * answer with a 500.
 */
#include "platform/http/response.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/http/diagnose.h"
#include "platform/http/message.h"
#include "platform/text/ascii.h"

namespace hullwatch::platform::http::internal {
namespace {

namespace bhttp = boost::beast::http;

// A token character is printable ASCII other than space and the listed separators. Header names
// containing anything else are dropped in Head.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Trimmed, with line breaks blanked so that a handler cannot inject header lines.
std::string CleanValue(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string out(v);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// Splits the list on commas, trims spaces and tabs, and compares case-insensitively, so
// "keep-alive, Close" contains "close".
bool HasToken(std::string_view list, std::string_view token) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    auto comma = list.find(',', pos);
    std::string_view item =
        list.substr(pos, comma == std::string_view::npos ? list.npos : comma - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (text::EqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

// Versions below 1.1 are answered as 1.0, and a status with no known text gets the reason "status
// code N".
Response StatusLine(int version, int status) {
  Response res;
  res.version(version >= 11 ? 11 : 10);
  res.result(static_cast<unsigned>(status));
  std::string_view text = StatusText(status);
  std::string reason = text.empty() ? "status code " + std::to_string(status) : std::string(text);
  res.reason(reason);
  return res;
}

}  // namespace

void Exchange::WriteHeader(int status) {
  // Only the first call with a final status counts. A 1xx other than 101 returns without setting
  // anything, so a later call can still choose the real status.
  if (status_ != 0) return;
  if (status < 100 || status > 999) {
    throw std::invalid_argument("invalid WriteHeader code " + std::to_string(status));
  }
  if (status < 200 && status != 101) return;  // informational answers are not relayed
  status_ = status;
  sent_header_ = header_;
  if (auto cl = sent_header_.Get("Content-Length"); !cl.empty()) {
    std::uint64_t n = 0;
    // At most 18 digits fit in 64 bits without overflow. A value that is longer, or not all
    // digits, is removed instead of being used.
    bool ok = cl.size() <= 18;
    for (char c : cl) ok = ok && c >= '0' && c <= '9';
    if (ok) {
      for (char c : cl) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      declared_ = n;
    } else {
      sent_header_.Del("Content-Length");
    }
  }
}

tl::expected<std::size_t, Error> Exchange::Write(std::string_view data) {
  if (stop.stop_requested() || failed_) return tl::unexpected(Error(gone_text));
  if (status_ == 0) WriteHeader(200);
  if (!BodyAllowedForStatus(status_)) {
    return tl::unexpected(
        Error("http: request method or response status code does not allow body"));
  }
  // With a declared length, a write that would go past it is refused whole and none of it is
  // counted.
  if (declared_ && written_ + data.size() > *declared_) {
    return tl::unexpected(Error("http: wrote more than the declared Content-Length"));
  }
  written_ += data.size();
  // Answers to HEAD count the bytes toward the length but keep none of them.
  if (head_) return data.size();
  body_.append(data);
  // Once the buffer reaches kStreamThreshold the flush callback sends it. A failed flush marks the
  // exchange as failed, so every later write fails at once.
  if (flush && body_.size() >= kStreamThreshold && !flush()) {
    failed_ = true;
    return tl::unexpected(Error(gone_text));
  }
  return data.size();
}

void Exchange::Finish() {
  if (status_ == 0) WriteHeader(200);
  // A body shorter than the declared length leaves the client waiting for the rest, so the
  // connection is closed after this response.
  if (declared_ && written_ < *declared_ && !head_ && BodyAllowedForStatus(status_)) {
    close_ = true;  // the client still waits for the missing bytes
  }
}

std::string Exchange::TakeBody() {
  std::string out;
  out.swap(body_);
  return out;
}

Response Exchange::Head(bool final, bool shutting_down) {
  Headers h = sent_header_;
  h.Del("Transfer-Encoding");
  std::string length(h.Get("Content-Length"));
  h.Del("Content-Length");
  bool body_allowed = BodyAllowedForStatus(status_);
  // On the last piece with no declared length, the counted bytes become the Content-Length; a HEAD
  // answer with nothing written gets none.
  if (length.empty() && final && body_allowed && (!head_ || written_ > 0)) {
    length = std::to_string(written_);
  }
  bool chunked = false;
  // Streaming without a length uses chunked encoding on HTTP/1.1 and a closing connection on 1.0.
  if (!final && length.empty() && !head_ && body_allowed) {
    if (version_ >= 11) {
      chunked = true;
    } else {
      close_ = true;  // an HTTP/1.0 client reads to the end of the connection
    }
  }
  if (!keep_alive_ || shutting_down || HasToken(h.Get("Connection"), "close")) close_ = true;
  std::string connection;
  if (close_) {
    h.Del("Connection");
    if (version_ >= 11) connection = "close";
  } else if (version_ < 11 && (!length.empty() || head_ || !body_allowed)) {
    h.Del("Connection");
    connection = "keep-alive";
  }
  // A Date set by the handler is kept as it is.
  if (!h.Has("Date")) h.Add("Date", HttpDate(std::chrono::system_clock::now()));

  Response res = StatusLine(version_, status_);
  for (const auto& [name, value] : h.All()) {
    // Invalid names are skipped, and values are trimmed with their line breaks blanked.
    // Content-Length and Connection, deleted from the copy above, are added only from the computed
    // values.
    if (ValidName(name)) res.insert(name, CleanValue(value));
  }
  if (!length.empty()) res.insert(bhttp::field::content_length, length);
  if (!connection.empty()) res.insert(bhttp::field::connection, connection);
  if (chunked) res.chunked(true);
  return res;
}

bool Exchange::ResetForError() {
  // Once the head has been sent, a 500 can no longer replace it. Otherwise all handler state is
  // wiped before the error is written.
  if (head_sent_) return false;
  header_.Clear();
  sent_header_.Clear();
  status_ = 0;
  declared_.reset();
  written_ = 0;
  body_.clear();
  WriteError(*this, "Internal Server Error", 500);
  return true;
}

Answer BareError(int status, std::string_view detail) {
  std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  if (!detail.empty()) text += ": " + std::string(detail);
  Answer a{StatusLine(11, status), text};
  // The reason phrase is the text after the code: BareError(400, "bad Host") gives the reason "Bad
  // Request: bad Host".
  a.head.reason(text.substr(text.find(' ') + 1));  // the detail goes into the status line too
  a.head.insert(bhttp::field::content_type, "text/plain; charset=utf-8");
  a.head.insert(bhttp::field::connection, "close");
  return a;
}

bool RunHandler(const std::function<void()>& call, Exchange& ex, const std::string& remote) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    Diagnose("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    Diagnose("http: panic serving " + remote + ": unknown exception");
  }
  // A throw while writing the 500 is caught too, and the caller gets false, just as when the head
  // was already sent.
  try {
    return ex.ResetForError();
  } catch (...) {
    return false;
  }
}

}  // namespace hullwatch::platform::http::internal
