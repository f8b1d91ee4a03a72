/*
 * A Beast request parser whose callbacks copy the start line, each header field and the body into
 * a Request as they arrive. While reading fields it also counts Host fields and keeps the first
 * Transfer-Encoding and Expect values, so the caller can check them once the header is complete.
 * Each field name is stored in the spelling of its first occurrence, and later fields with the
 * same name share that spelling whatever their case.
 */
#pragma once
// Reads one request straight into the server's Request record. Beast's own request container
// keeps each field in 16-bit offsets and throws on a value of 64 KiB or more; this parser stores
// fields in Headers instead, so the only bound on a field is the header limit. Not thread-safe.

#include <boost/beast/http/basic_parser.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/http/http.h"

namespace hullwatch::platform::http::internal {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(std::size_t header_limit, std::uint64_t body_limit) {
    // The header limit is cast to the 32-bit type Beast takes, so values past that range are
    // truncated.
    this->header_limit(static_cast<std::uint32_t>(header_limit));
    this->body_limit(body_limit);
  }

  Request& request() { return request_; }
  std::size_t host_count() const { return hosts_; }
  std::string_view transfer_encoding() const { return transfer_encoding_; }
  std::string_view expect() const { return expect_; }

 private:
  using error_code = boost::beast::error_code;
  using field = boost::beast::http::field;
  using sv = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, sv method, sv target,
                       int version, error_code&) override {
    request_.method = std::string(method.data(), method.size());
    request_.target = std::string(target.data(), target.size());
    request_.version = version;
  }
  void on_response_impl(int, sv, int, error_code&) override {}
  // Every field is appended in arrival order, duplicates included. Only the first
  // Transfer-Encoding and Expect values are remembered.
  void on_field_impl(field name, sv name_text, sv value,
                     error_code&) override {
    if (name == field::host) ++hosts_;
    if (name == field::transfer_encoding && transfer_encoding_.empty()) {
      transfer_encoding_ = std::string(value.data(), value.size());
    }
    if (name == field::expect && expect_.empty()) expect_ = std::string(value.data(), value.size());
    // The name is lower-cased only to serve as a map key. The stored spelling is the first one
    // seen, so "HOST" arriving after "Host" is stored as "Host".
    std::string key(name_text.data(), name_text.size());
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = spellings_.try_emplace(std::move(key), name_text.data(), name_text.size()).first;
    request_.header.fields_.emplace_back(it->second, std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    // At most 1 MiB is reserved up front whatever the declared length says, so a large
    // Content-Length alone cannot force a big allocation.
    if (length) request_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, 1 << 20)));
  }
  std::size_t on_body_impl(sv body, error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, sv, error_code&) override {}
  // Chunk data is appended just like plain body data, so the body holds the payload without chunk
  // framing.
  std::size_t on_chunk_body_impl(std::uint64_t, sv body, error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request request_;
  std::size_t hosts_ = 0;
  std::string transfer_encoding_;
  std::string expect_;
  std::unordered_map<std::string, std::string> spellings_;  // lower-case name -> first spelling
};

}  // namespace hullwatch::platform::http::internal
