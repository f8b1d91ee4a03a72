#pragma once
// The icon of "/favicon.ico": a built-in 32x32 ICO of 4286 bytes. Immutable; thread-safe.

#include <string_view>

#include "platform/http/http.h"

namespace hullwatch::server {

// The built-in icon's bytes (static storage).
std::string_view BuiltinIcon();

class Favicon {
 public:
  explicit Favicon(std::string_view body) : body(body) {}
  // Any method, any request: 200, "image/x-icon", the icon bytes.
  void operator()(platform::http::ResponseWriter& w, const platform::http::Request& r) const;

 private:
  std::string_view body;
};

// The handler holding the built-in icon.
Favicon NewFavicon();

}  // namespace hullwatch::server
