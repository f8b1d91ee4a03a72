#pragma once
// Choice of exposition format and compression from request headers. Pure and thread-safe.

#include <string>
#include <string_view>

#include "platform/prom/encode.h"

namespace hullwatch::platform::prom {

struct Negotiated {
  Format format;
  std::string escaping;      // "underscores" unless the Accept header named another
  std::string content_type;  // the media type followed by "; escaping=" and `escaping`
};

// Chooses from the Accept header; the text format when nothing there selects another.
Negotiated NegotiateFormat(std::string_view accept_header);

// "identity", "gzip" or "zstd" from the Accept-Encoding header.
std::string NegotiateEncoding(std::string_view accept_encoding_header);

}  // namespace hullwatch::platform::prom
