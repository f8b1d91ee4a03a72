#pragma once
// Test doubles for the server extras: a response writer that records what a handler sent, and a
// logger capture that keeps every entry.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http.h"
#include "platform/log/entry.h"
#include "support/log_capture.h"

namespace hullwatch::server::testing {

namespace http = platform::http;

// Records the answer like a server would: the headers as they were when the status went out.
class FakeWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers; }
  void WriteHeader(int code) override {
    if (status != 0) return;
    status = code;
    sent_headers = headers;
  }
  tl::expected<std::size_t, Error> Write(std::string_view data) override {
    WriteHeader(200);
    if (fail_writes) return tl::unexpected(Error("write tcp 127.0.0.1:8080: broken pipe"));
    body.append(data);
    return data.size();
  }

  http::Headers headers;
  http::Headers sent_headers;
  int status = 0;
  std::string body;
  bool fail_writes = false;
};

inline http::Request MakeRequest(std::string method, std::string path, std::string query = "") {
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.raw_query = std::move(query);
  r.target = r.path + (r.raw_query.empty() ? "" : "?" + r.raw_query);
  return r;
}

using testkit::LogCapture;

// The text of a field of an entry, or "" when absent or not text-like.
inline std::string FieldText(const platform::log::Entry& e, const std::string& key) {
  auto it = e.fields.find(key);
  if (it == e.fields.end()) return "";
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  if (auto* err = std::get_if<Error>(&it->second)) return err->Text();
  return "";
}

}  // namespace hullwatch::server::testing
