#include "server/request.h"

#include <utility>

namespace hullwatch::server {

void Request::Fail(int code) {
  ResponseWriter.Header().Set("Content-Type", "text/html");
  ResponseWriter.WriteHeader(code);
  // The answer is all a refused client gets; a failed write leaves nothing more to do.
  if (Error) (void)ResponseWriter.Write(Error->Text());
}

Request NewRequest(const platform::http::Request& request,
                   platform::http::ResponseWriter& response_writer,
                   std::vector<HandlerFunc> handlers) {
  return Request{request, response_writer, std::nullopt, std::move(handlers)};
}

}  // namespace hullwatch::server
