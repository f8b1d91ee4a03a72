#pragma once
// Request: the per-request record of the metrics path that the middleware chain passes along.
// One per request and used on that request's thread only.

#include <functional>
#include <optional>
#include <vector>

#include "platform/http/http.h"
#include "platform/text/error.h"

namespace hullwatch::server {

struct Request;

// A middleware: returns without touching Error to let the request pass; to stop it, sets Error
// and writes the whole response (normally through Fail).
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const platform::http::Request& HttpRequest;
  platform::http::ResponseWriter& ResponseWriter;
  std::optional<hullwatch::Error> Error;
  std::vector<HandlerFunc> handlers;

  // Writes the error answer: Content-Type "text/html", status `code`, and Error's text as the
  // whole body with no line end. Call only after Error is set.
  void Fail(int code);
};

Request NewRequest(const platform::http::Request& request,
                   platform::http::ResponseWriter& response_writer,
                   std::vector<HandlerFunc> handlers);

}  // namespace hullwatch::server
