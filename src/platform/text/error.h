#pragma once
// Error: an error value carrying the exact text the system prints. Immutable, safe to share.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace hullwatch::platform::text {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // Wraps `cause` under `message` (Go's %w): the text is `message`, and Is() also matches the
  // cause.
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(cause)) {}

  const std::string& Text() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  // True when this error or one it wraps has exactly `message` as its text.
  bool Is(std::string_view message) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->message_ == message) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

inline bool operator==(const Error& a, const Error& b) { return a.Text() == b.Text(); }

}  // namespace hullwatch::platform::text

namespace hullwatch {
using Error = platform::text::Error;
}  // namespace hullwatch
