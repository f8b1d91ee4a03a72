#pragma once
// The exposition answer of one scrape: gather, choose format and compression, encode.
// Thread-safe; concurrent scrapes gather independently.

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/prom/registry.h"

namespace hullwatch::platform::prom {

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are set
  std::string body;
};

// Gathers from `registry` and renders the answer. When `done` is requested meanwhile the
// answer is incomplete and the caller discards it.
Response ServeMetrics(Registry& registry, std::string_view accept, std::string_view accept_encoding,
                      std::stop_token done = {});

// The answer for an already gathered result: 500 with the error text, or 200 with the families.
Response RenderMetrics(const Registry::GatherResult& gathered, std::string_view accept,
                       std::string_view accept_encoding);

}  // namespace hullwatch::platform::prom
