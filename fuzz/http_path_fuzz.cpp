// Request targets and paths: parsing the target, cleaning the path and routing it over the
// program's route table.

#include "fuzz_util.h"
#include "platform/http/http.h"
#include "platform/http/message.h"

namespace http = hullwatch::platform::http;

namespace {

// The mux is built on the first call and shared by all inputs. It has exact paths, one blocking
// route, the root catch-all "/", and the subtree pattern "/tree/".
const http::ServeMux& Mux() {
  static const http::ServeMux mux = [] {
    http::ServeMux m;
    auto h = [](http::ResponseWriter&, const http::Request&) {};
    m.Handle("/healthz", h);
    m.Handle("/metrics", h, {.blocking = true});
    m.Handle("/favicon.ico", h);
    m.Handle("/", h);
    m.Handle("/tree/", h);
    return m;
  }();
  return mux;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw = hullwatch::fuzz::AsView(data, size);

  auto clean = http::CleanPath(raw);
  // Any input must clean to a non-empty path that starts with '/'. Cleaning it a second time must
  // change nothing.
  HW_FUZZ_CHECK(!clean.empty() && clean[0] == '/');
  HW_FUZZ_CHECK(http::CleanPath(clean) == clean);
  (void)http::EscapePath(raw);
  (void)http::internal::UnescapePath(raw);

  auto target = http::internal::ParseRequestTarget(raw);
  // Only inputs that parse as a request target go on to routing.
  if (!target) return 0;
  http::Request r;
  r.method = "GET";
  r.target = std::string(raw);
  r.path = target->path;
  r.raw_query = target->raw_query;
  auto route = Mux().Match(r);
  // Every match must yield a handler, a redirect, or an empty pattern.
  HW_FUZZ_CHECK(route.handler != nullptr || !route.redirect.empty() || route.pattern.empty());
  return 0;
}
