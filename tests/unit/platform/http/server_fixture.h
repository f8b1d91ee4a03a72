#pragma once
// Shared by the server tests: a raw client so that every byte is visible, a bounded one-shot
// event, and a fixture running one server on 127.0.0.1:0.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http/http.h"

namespace hullwatch::platform::http::http_test {

using namespace std::chrono_literals;

// A one-shot event that can also be waited for with a bound, so a broken server fails a test
// instead of hanging it.
class Event {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return set_; });
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct Response {
  bool ok = false;  // a complete response was read
  int status = 0;
  std::string head;                           // status line and fields, without the blank line
  std::map<std::string, std::string> fields;  // lower-case names
  std::string body;
};

// A blocking client socket with a receive limit of 10 s.
class Client {
 public:
  explicit Client(uint16_t port, bool connect_now = true) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect_now) Connect();
  }

  void Connect() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  void Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // One send; false once the connection is gone.
  bool SendSome(std::string_view data) {
    return !data.empty() && ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) > 0;
  }

  // Ends both directions but keeps the descriptor, so another thread may still be sending.
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads one response; `head_request` says the answer has no body whatever its fields say.
  Response Read(bool head_request = false) {
    Response r;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return r;
    }
    r.head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    if (r.head.size() < 12) return r;
    r.status = std::stoi(r.head.substr(9, 3));
    std::size_t pos = r.head.find("\r\n");
    while (pos != std::string::npos) {
      std::size_t next = r.head.find("\r\n", pos + 2);
      std::string line = r.head.substr(pos + 2, next == std::string::npos ? next : next - pos - 2);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.fields[name] = line.substr(colon + 2);
      pos = next;
    }
    if (head_request || r.status == 204 || r.status == 304 || r.status / 100 == 1) {
      r.ok = true;
      return r;
    }
    if (r.fields.count("content-length")) {
      std::size_t n = std::stoul(r.fields["content-length"]);
      while (buf_.size() < n) {
        if (!Fill()) return r;
      }
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else if (auto te = r.fields.find("transfer-encoding");
               te != r.fields.end() && te->second == "chunked") {
      for (;;) {
        std::size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return r;
        }
        std::size_t n = std::stoul(buf_.substr(0, eol), nullptr, 16);
        while (buf_.size() < eol + 2 + n + 2) {
          if (!Fill()) return r;
        }
        r.body += buf_.substr(eol + 2, n);
        buf_.erase(0, eol + 2 + n + 2);
        if (n == 0) break;
      }
    } else {
      while (Fill()) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    r.ok = true;
    return r;
  }

  // True when the server closed the connection (no bytes beyond those already read).
  bool ClosedByServer() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Everything up to the server's close.
  std::string ReadAll() {
    while (Fill()) {
    }
    std::string out = std::move(buf_);
    buf_.clear();
    return out;
  }

 private:
  bool Fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  uint16_t port_;
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

inline std::string Get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// One server on 127.0.0.1:0, served on a thread of its own.
class ServerTest : public ::testing::Test {
 protected:
  uint16_t Start(ServeMux mux, ServerOptions options = {}, std::string address = "127.0.0.1:0") {
    server_ = std::make_unique<Server>(std::move(address), std::move(mux), options);
    serve_ = std::thread([this] { result_ = server_->ListenAndServe(); });
    auto port = server_->WaitListening();
    EXPECT_TRUE(port.has_value());
    return port.value_or(0);
  }

  // Shuts down and returns what ListenAndServe returned.
  tl::expected<void, Error> Stop(std::chrono::milliseconds grace = 10s) {
    last_shutdown_ = server_->Shutdown(std::chrono::steady_clock::now() + grace);
    if (serve_.joinable()) serve_.join();
    return result_;
  }

  void TearDown() override {
    if (server_ && serve_.joinable()) Stop(1s);
    server_.reset();
  }

  std::unique_ptr<Server> server_;
  std::thread serve_;
  tl::expected<void, Error> result_;
  tl::expected<void, Error> last_shutdown_;
};

inline void Text(ResponseWriter& w, std::string_view body) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  (void)w.Write(body);
}

}  // namespace hullwatch::platform::http::http_test
