#pragma once
// The response side of one request: the ResponseWriter a handler writes to, and the Beast
// response heads built from it. The handler's thread writes; the connection reads the state only
// while the handler waits for a streamed write or after it has returned, so there is no lock.

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace hullwatch::platform::http::internal {

// Every answer goes out through Beast's serializer over a buffer body: the whole body with its
// Content-Length, or piece by piece with chunked framing.
using Response = boost::beast::http::response<boost::beast::http::buffer_body>;

// A head and the body bytes that go with it; the body is pointed to when it is written.
struct Answer {
  Response head;
  std::string body;
};

// A buffered blocking answer is streamed once it grows past this size.
inline constexpr std::size_t kStreamThreshold = 64 << 10;

class Exchange final : public ResponseWriter {
 public:
  Exchange(int version, bool head, bool keep_alive)
      : version_(version), head_(head), keep_alive_(keep_alive) {}

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  tl::expected<std::size_t, Error> Write(std::string_view data) override;

  // The head of the answer. `final` when the handler has returned, so the whole body is known;
  // otherwise the body follows in pieces. Sets close() when the connection must end after it.
  // Throws std::length_error for a field Beast cannot hold (64 KiB or more).
  Response Head(bool final, bool shutting_down);
  // Called once the handler has returned.
  void Finish();
  // The body buffered since the last call.
  std::string TakeBody();
  bool head_sent() const { return head_sent_; }
  void set_head_sent() { head_sent_ = true; }
  // After the handler returned: the connection must close (asked for, or framing needs it).
  bool close() const { return close_; }
  bool head_request() const { return head_; }

  // After the handler threw: starts over with a 500 unless part of the answer is already out.
  bool ResetForError();

  // Sends a streamed piece (head first) and waits for it; false when the connection failed.
  std::function<bool()> flush;
  std::stop_source stop;
  std::string gone_text = "http: connection closed by client";

 private:
  const int version_;
  const bool head_;
  const bool keep_alive_;
  Headers header_;
  Headers sent_header_;  // the header as it was when the status was set
  int status_ = 0;
  bool head_sent_ = false;
  bool close_ = false;
  bool failed_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t written_ = 0;
  std::string body_;
};

// The answer to a request that could not be read: plain text, the status line as the body, and
// the connection closed after it.
Answer BareError(int status, std::string_view detail = {});

// Runs a handler; a throwing handler becomes a 500 when nothing was sent yet. False when the
// answer had begun and the connection must be cut.
bool RunHandler(const std::function<void()>& call, Exchange& ex, const std::string& remote);

}  // namespace hullwatch::platform::http::internal
