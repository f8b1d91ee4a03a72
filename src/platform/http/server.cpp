// The listener and connections on Asio, request parsing on Beast. This is the one translation unit
// that includes Boost.
//
// Each connection lives on its own strand. Handlers run on the I/O threads unless their route is
// blocking; a blocking handler gets a detached thread of its own, while the connection keeps
// reading so that a closing client is noticed. Everything a detached thread touches is held by
// shared_ptr, so a handler that never returns cannot outlive what it uses.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "platform/http/http.h"
#include "platform/http/message.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr std::size_t kMaxHeaderBytes = (1 << 20) + 4096;
// Bodies are read whole before the handler runs, so they need a bound to keep memory in check.
constexpr std::uint64_t kMaxBodyBytes = 32ull << 20;
// A blocking handler's output is buffered up to this size; beyond it the answer is streamed.
constexpr std::size_t kStreamThreshold = 64 << 10;
// Bytes a client may pipeline while a blocking handler runs before the connection stops reading.
constexpr std::size_t kPipelineLimit = kMaxHeaderBytes + (64 << 10);
// After the last answer on a closing connection, unread input is drained for this long so that
// the close does not reset the connection and destroy the answer in flight.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 256 << 10;

// The server's own diagnostics: one line on stderr with the local time.
void Diagnose(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return internal::JoinHostPort(addr.to_string(), ep.port());
}

bool HasToken(std::string_view list, std::string_view token) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    auto comma = list.find(',', pos);
    std::string_view item =
        list.substr(pos, comma == std::string_view::npos ? list.npos : comma - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size()) {
      bool same = true;
      for (std::size_t i = 0; i < item.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(item[i])) ==
               std::tolower(static_cast<unsigned char>(token[i]));
      }
      if (same) return true;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

// The response of one request. The handler's thread writes; the connection reads the result
// after the handler has returned, so the state needs no lock.
class Exchange final : public ResponseWriter {
 public:
  Exchange(int version, bool head, bool keep_alive)
      : version_(version), head_(head), keep_alive_(keep_alive) {}

  Headers& Header() override { return header_; }

  void WriteHeader(int status) override {
    if (status_ != 0) return;
    if (status < 100 || status > 999) {
      throw std::invalid_argument("invalid WriteHeader code " + std::to_string(status));
    }
    if (status < 200 && status != 101) return;  // informational answers are not relayed
    status_ = status;
    sent_header_ = header_;
    if (auto cl = sent_header_.Get("Content-Length"); !cl.empty()) {
      std::uint64_t n = 0;
      bool ok = cl.size() <= 18;
      for (char c : cl) ok = ok && c >= '0' && c <= '9';
      if (ok) {
        for (char c : cl) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        declared_ = n;
      } else {
        sent_header_.Del("Content-Length");
      }
    }
  }

  tl::expected<std::size_t, Error> Write(std::string_view data) override {
    if (stop.stop_requested() || failed_) return tl::unexpected(Error(gone_text));
    if (status_ == 0) WriteHeader(200);
    if (!internal::BodyAllowedForStatus(status_)) {
      return tl::unexpected(
          Error("http: request method or response status code does not allow body"));
    }
    if (declared_ && written_ + data.size() > *declared_) {
      return tl::unexpected(Error("http: wrote more than the declared Content-Length"));
    }
    written_ += data.size();
    if (head_) return data.size();
    body_.append(data);
    if (flush && body_.size() >= kStreamThreshold) {
      std::string bytes;
      if (!header_sent_) bytes = head(false, false);
      header_sent_ = true;
      bytes += frame(body_);
      body_.clear();
      if (!flush(std::move(bytes))) {
        failed_ = true;
        return tl::unexpected(Error(gone_text));
      }
    }
    return data.size();
  }

  // The rest of the answer once the handler has returned; `close` says whether the connection
  // must close after it.
  std::string Finish(bool shutting_down, bool& close) {
    if (status_ == 0) WriteHeader(200);
    std::string out;
    if (!header_sent_) out = head(true, shutting_down);
    header_sent_ = true;
    if (!head_) {
      out += frame(body_);
      if (chunked_) out += "0\r\n\r\n";
    }
    body_.clear();
    if (declared_ && written_ < *declared_ && !head_ && internal::BodyAllowedForStatus(status_)) {
      close_ = true;  // the client still waits for the missing bytes
    }
    close = close_;
    return out;
  }

  // After the handler threw: starts over with a 500, unless part of the answer is already out.
  bool ResetForError() {
    if (header_sent_) return false;
    header_.Clear();
    sent_header_.Clear();
    status_ = 0;
    declared_.reset();
    written_ = 0;
    body_.clear();
    WriteError(*this, "Internal Server Error", 500);
    return true;
  }

  // Sends streamed bytes on the connection and waits; false when the connection failed.
  std::function<bool(std::string)> flush;
  std::stop_source stop;
  std::string gone_text = "http: connection closed by client";

 private:
  std::string frame(const std::string& data) {
    if (!chunked_ || data.empty()) return data;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  }

  std::string head(bool final, bool shutting_down) {
    Headers h = sent_header_;
    h.Del("Transfer-Encoding");
    std::string length(h.Get("Content-Length"));
    h.Del("Content-Length");
    bool body_allowed = internal::BodyAllowedForStatus(status_);
    if (length.empty() && final && body_allowed && (!head_ || written_ > 0)) {
      length = std::to_string(written_);
    }
    if (!final && length.empty() && !head_ && body_allowed) {
      if (version_ >= 11) {
        chunked_ = true;
      } else {
        close_ = true;  // an HTTP/1.0 client reads to the end of the connection
      }
    }
    if (!keep_alive_ || shutting_down || HasToken(h.Get("Connection"), "close")) close_ = true;
    std::string connection;
    if (close_) {
      h.Del("Connection");
      if (version_ >= 11) connection = "close";
    } else if (version_ < 11 && !length.empty()) {
      h.Del("Connection");
      connection = "keep-alive";
    } else if (version_ < 11 && (head_ || !body_allowed)) {
      h.Del("Connection");
      connection = "keep-alive";
    }
    if (!h.Has("Date")) h.Add("Date", internal::HttpDate(std::chrono::system_clock::now()));
    if (!length.empty()) h.Add("Content-Length", length);
    if (!connection.empty()) h.Add("Connection", connection);
    if (chunked_) h.Add("Transfer-Encoding", "chunked");
    return internal::ResponseHead(version_, status_, h);
  }

  const int version_;
  const bool head_;
  const bool keep_alive_;
  Headers header_;
  Headers sent_header_;  // the header as it was when the status was set
  int status_ = 0;
  bool header_sent_ = false;
  bool chunked_ = false;
  bool close_ = false;
  bool failed_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t written_ = 0;
  std::string body_;
};

// Runs a handler; a throwing handler becomes a 500 when nothing was sent yet. False when the
// answer had begun and the connection must be cut.
bool RunHandler(const std::function<void()>& call, Exchange& ex, const std::string& remote) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    Diagnose("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    Diagnose("http: panic serving " + remote + ": unknown exception");
  }
  try {
    return ex.ResetForError();
  } catch (...) {
    return false;
  }
}

// True when the buffered request line is well formed but names an HTTP version other than 1.0
// and 1.1, which deserves 505 rather than 400.
bool IsOtherVersion(const beast::flat_buffer& buffer) {
  std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
  auto eol = data.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view line = data.substr(0, eol);
  auto sp = line.rfind(' ');
  if (sp == std::string_view::npos || line.find(' ') == sp) return false;
  std::string_view v = line.substr(sp + 1);
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" &&
         std::isdigit(static_cast<unsigned char>(v[5])) && v[6] == '.' &&
         std::isdigit(static_cast<unsigned char>(v[7]));
}

class Session;

// State shared by the server, its connections and detached handler threads.
struct Core : std::enable_shared_from_this<Core> {
  explicit Core(std::shared_ptr<const ServeMux> m)
      : mux(std::move(m)),
        accept_strand(asio::make_strand(ioc)),
        acceptor(accept_strand),
        accept_timer(accept_strand) {}

  bool stopping() const { return shutting_down.load() || torn_down.load(); }

  // Runs `fn` on `strand` unless the server is torn down (its I/O threads may be gone).
  template <typename Executor, typename Fn>
  bool Dispatch(const Executor& strand, Fn&& fn) {
    std::lock_guard lock(mu);
    if (torn_down) return false;
    asio::post(strand, std::forward<Fn>(fn));
    return true;
  }

  void AddActive(int delta) {
    std::lock_guard lock(mu);
    active += delta;
    if (active == 0) cv.notify_all();
  }

  void DoAccept();
  void OnAccept(const boost::system::error_code& ec, tcp::socket socket);
  void CloseAcceptor() {
    boost::system::error_code ignore;
    accept_timer.cancel();
    acceptor.close(ignore);
    std::lock_guard lock(mu);
    acceptor_closed = true;
    cv.notify_all();
  }

  asio::io_context ioc;
  std::shared_ptr<const ServeMux> mux;
  Strand accept_strand;
  tcp::acceptor acceptor;
  asio::steady_timer accept_timer;
  std::chrono::milliseconds accept_delay{0};
  std::string local_text;  // the listening address, for diagnostics

  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  int active = 0;
  std::atomic<bool> shutting_down{false};
  std::atomic<bool> torn_down{false};
  std::optional<Error> serve_error;
  bool acceptor_closed = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Core> core, tcp::socket socket)
      : core_(std::move(core)),
        strand_(socket.get_executor()),
        socket_(std::move(socket)),
        timer_(strand_) {
    boost::system::error_code ec;
    if (auto ep = socket_.remote_endpoint(ec); !ec) remote_ = EndpointText(ep);
    if (auto ep = socket_.local_endpoint(ec); !ec) local_ = EndpointText(ep);
  }

  ~Session() {
    std::lock_guard lock(core_->mu);
    core_->sessions.erase(this);
  }

  const asio::any_io_executor& strand() const { return strand_; }

  void Start() { waitForRequest(); }

  void CloseIfIdle() {
    if (phase_ == Phase::kWaiting && !counted_) closeNow();
  }

  void Teardown() {
    if (exchange_) exchange_->stop.request_stop();
    closeNow();
  }

 private:
  enum class Phase { kWaiting, kReading, kHandling, kWriting, kClosing, kClosed };

  void setActive() {
    if (!counted_) {
      counted_ = true;
      core_->AddActive(1);
    }
  }
  void setIdle() {
    if (counted_) {
      counted_ = false;
      core_->AddActive(-1);
    }
  }

  void closeNow() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    setIdle();
    if (exchange_) exchange_->stop.request_stop();
    boost::system::error_code ignore;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignore);
    socket_.close(ignore);
  }

  void waitForRequest() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kWaiting;
    if (core_->stopping()) {
      closeNow();
      return;
    }
    if (buffer_.size() > 0) {
      setActive();
      readHeader();
      return;
    }
    setIdle();
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                         if (self->phase_ != Phase::kWaiting) return;
                         if (ec || self->core_->stopping()) {
                           self->closeNow();
                           return;
                         }
                         self->setActive();
                         self->readHeader();
                       });
  }

  void readHeader() {
    phase_ = Phase::kReading;
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](const boost::system::error_code& ec,
                                                         std::size_t) { self->onHeader(ec); });
  }

  void onHeader(const boost::system::error_code& ec) {
    if (phase_ == Phase::kClosed) return;
    if (ec) {
      onReadError(ec);
      return;
    }
    const auto& msg = parser_->get();
    int version = static_cast<int>(msg.version());
    if (version / 10 != 1) {
      bareError(internal::BareErrorResponse(505, "unsupported protocol version"));
      return;
    }
    std::size_t hosts = msg.count(bhttp::field::host);
    if (version >= 11 && hosts == 0) {
      bareError(internal::BareErrorResponse(400, "missing required Host header"));
      return;
    }
    if (hosts > 1) {
      bareError(internal::BareErrorResponse(400, "too many Host headers"));
      return;
    }
    if (auto te = msg[bhttp::field::transfer_encoding];
        !te.empty() && !beast::iequals(te, "chunked")) {
      bareError(
          "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Connection: close\r\n\r\nUnsupported transfer encoding");
      return;
    }
    expectation_failed_ = false;
    if (auto expect = msg[bhttp::field::expect]; !expect.empty()) {
      if (!beast::iequals(expect, "100-continue")) {
        expectation_failed_ = true;
      } else if (version >= 11 && !parser_->is_done()) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(
            socket_, asio::buffer(kContinue),
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
              if (ec) {
                self->closeNow();
                return;
              }
              self->readBody();
            });
        return;
      }
    }
    if (parser_->is_done() || expectation_failed_) {
      onRequest();
    } else {
      readBody();
    }
  }

  void readBody() {
    if (phase_ == Phase::kClosed) return;
    bhttp::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
          if (self->phase_ == Phase::kClosed) return;
          if (ec) {
            self->onReadError(ec);
            return;
          }
          self->onRequest();
        });
  }

  void onReadError(const boost::system::error_code& ec) {
    if (ec == bhttp::error::bad_version && IsOtherVersion(buffer_)) {
      bareError(internal::BareErrorResponse(505, "unsupported protocol version"));
    } else if (ec == bhttp::error::header_limit) {
      bareError(internal::BareErrorResponse(431));
    } else if (ec == bhttp::error::body_limit) {
      bareError(internal::BareErrorResponse(413));
    } else if (ec == bhttp::error::end_of_stream ||
               ec.category() != bhttp::make_error_code(bhttp::error::need_more).category()) {
      closeNow();  // the client went away or the network failed: nobody to answer
    } else {
      bareError(internal::BareErrorResponse(400));
    }
  }

  void onRequest() {
    auto& msg = parser_->get();
    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    auto target = internal::ParseRequestTarget(req->target);
    if (!target) {
      bareError(internal::BareErrorResponse(400));
      return;
    }
    req->path = std::move(target->path);
    req->raw_query = std::move(target->raw_query);
    req->version = static_cast<int>(msg.version());
    for (const auto& field : msg.base()) {
      req->header.Add(std::string(field.name_string()), std::string(field.value()));
    }
    req->body = std::move(msg.body());
    req->remote_addr = remote_;
    bool keep_alive = msg.keep_alive() && !expectation_failed_;
    parser_.reset();

    auto ex = std::make_shared<Exchange>(req->version, req->method == "HEAD", keep_alive);
    ex->gone_text = "write tcp " + local_ + "->" + remote_ + ": write: broken pipe";
    req->done = ex->stop.get_token();
    exchange_ = ex;
    phase_ = Phase::kHandling;

    std::function<void()> call;
    if (expectation_failed_) {
      call = [ex] { ex->WriteHeader(417); };
    } else if (req->method == "OPTIONS" && req->target == "*") {
      call = [ex] { ex->Header().Set("Content-Length", "0"); };
    } else {
      auto route = core_->mux->Match(*req);
      if (route.handler != nullptr && route.options.blocking) {
        runBlocking(route.handler, std::move(req), std::move(ex));
        return;
      }
      const Handler* handler = route.handler;
      std::string location = std::move(route.redirect);
      call = [ex, req, handler, location] {
        if (handler != nullptr) {
          (*handler)(*ex, *req);
        } else if (!location.empty()) {
          Redirect(*ex, *req, location, 301);
        } else {
          NotFound(*ex, *req);
        }
      };
    }
    bool ok = RunHandler(call, *ex, remote_);
    onHandlerDone(ok, ex);
  }

  void runBlocking(const Handler* handler, std::shared_ptr<Request> req,
                   std::shared_ptr<Exchange> ex) {
    std::weak_ptr<Session> weak = weak_from_this();
    Exchange* raw = ex.get();
    ex->flush = [weak, raw](std::string bytes) {
      auto self = weak.lock();
      return self != nullptr && self->flushFromHandler(*raw, std::move(bytes));
    };
    watchPeer();
    try {
      std::thread([self = shared_from_this(), handler, req, ex] {
        bool ok = RunHandler([&] { (*handler)(*ex, *req); }, *ex, self->remote_);
        self->core_->Dispatch(self->strand_, [self, ok, ex] { self->onHandlerDone(ok, ex); });
      }).detach();
    } catch (const std::system_error& e) {
      Diagnose(std::string("http: cannot start handler thread: ") + e.what());
      ex->flush = nullptr;
      onHandlerDone(ex->ResetForError(), ex);
    }
  }

  // Keeps reading while a blocking handler runs, so that a client that goes away is noticed.
  // Pipelined bytes stay in the buffer for the next request.
  void watchPeer() {
    if (reading_ || phase_ == Phase::kClosed || buffer_.size() >= kPipelineLimit) return;
    reading_ = true;
    socket_.async_read_some(
        buffer_.prepare(std::min<std::size_t>(64 << 10, kPipelineLimit - buffer_.size())),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
          self->onWatch(ec, n);
        });
  }

  void onWatch(const boost::system::error_code& ec, std::size_t n) {
    reading_ = false;
    if (phase_ == Phase::kClosed) return;
    if (ec == asio::error::operation_aborted && resume_after_read_) {
      resume_after_read_ = false;
      waitForRequest();
      return;
    }
    if (ec) {
      peer_gone_ = true;
      if (exchange_) exchange_->stop.request_stop();
      if (phase_ != Phase::kHandling && phase_ != Phase::kWriting) closeNow();
      return;
    }
    if (phase_ == Phase::kClosing) {
      drained_ += n;
      drain();
      return;
    }
    buffer_.commit(n);
    if (phase_ == Phase::kHandling) {
      watchPeer();
    } else if (resume_after_read_) {
      resume_after_read_ = false;
      waitForRequest();
    }
  }

  bool flushFromHandler(Exchange& ex, std::string bytes) {
    struct Wait {
      std::mutex mu;
      std::condition_variable_any cv;
      bool done = false;
      bool ok = false;
    };
    auto wait = std::make_shared<Wait>();
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto self = shared_from_this();
    bool posted = core_->Dispatch(strand_, [self, data, wait] {
      auto finish = [wait](bool ok) {
        std::lock_guard lock(wait->mu);
        wait->done = true;
        wait->ok = ok;
        wait->cv.notify_all();
      };
      if (self->phase_ == Phase::kClosed || self->peer_gone_) {
        finish(false);
        return;
      }
      self->streaming_ = true;
      asio::async_write(self->socket_, asio::buffer(*data),
                        [self, data, finish](const boost::system::error_code& ec, std::size_t) {
                          self->streaming_ = false;
                          if (ec) {
                            self->peer_gone_ = true;
                            if (self->exchange_) self->exchange_->stop.request_stop();
                          }
                          finish(!ec);
                        });
    });
    if (!posted) return false;
    std::unique_lock lock(wait->mu);
    wait->cv.wait(lock, ex.stop.get_token(), [&] { return wait->done; });
    return wait->done && wait->ok;
  }

  void onHandlerDone(bool ok, const std::shared_ptr<Exchange>& ex) {
    ex->flush = nullptr;
    if (exchange_ == ex) exchange_.reset();
    if (phase_ == Phase::kClosed) return;
    if (!ok || peer_gone_ || streaming_ || core_->torn_down) {
      closeNow();
      return;
    }
    bool close = false;
    std::string bytes = ex->Finish(core_->stopping(), close);
    phase_ = Phase::kWriting;
    out_ = std::move(bytes);
    asio::async_write(
        socket_, asio::buffer(out_),
        [self = shared_from_this(), close](const boost::system::error_code& ec, std::size_t) {
          self->onWritten(ec, close);
        });
  }

  void onWritten(const boost::system::error_code& ec, bool close) {
    out_.clear();
    if (phase_ == Phase::kClosed) return;
    if (ec || peer_gone_) {
      closeNow();
      return;
    }
    if (close || core_->stopping()) {
      lingerClose();
      return;
    }
    if (reading_) {
      // The watch read is still pending. With a pipelined request already buffered it is
      // cancelled, since the parser must not touch the buffer while a read fills it.
      resume_after_read_ = true;
      phase_ = Phase::kWaiting;
      if (buffer_.size() == 0) {
        setIdle();
      } else {
        boost::system::error_code ignore;
        socket_.cancel(ignore);
      }
      return;
    }
    waitForRequest();
  }

  // An answer written straight to the socket for a request that could not be read.
  void bareError(std::string bytes) {
    phase_ = Phase::kWriting;
    parser_.reset();
    out_ = std::move(bytes);
    asio::async_write(
        socket_, asio::buffer(out_),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
          self->out_.clear();
          if (ec) {
            self->closeNow();
          } else {
            self->lingerClose();
          }
        });
  }

  void lingerClose() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosing;
    setIdle();
    boost::system::error_code ignore;
    socket_.shutdown(tcp::socket::shutdown_send, ignore);
    timer_.expires_after(kLinger);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->closeNow();
    });
    drain();
  }

  void drain() {
    if (phase_ != Phase::kClosing) return;
    if (drained_ > kLingerBytes || core_->torn_down) {
      closeNow();
      return;
    }
    if (reading_) return;  // the pending read drains
    reading_ = true;
    socket_.async_read_some(
        asio::buffer(scratch_),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
          self->reading_ = false;
          if (ec) {
            self->closeNow();
            return;
          }
          self->drained_ += n;
          self->drain();
        });
  }

  std::shared_ptr<Core> core_;    // first: the socket must go before the io_context it uses
  asio::any_io_executor strand_;  // the connection's strand
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string local_, remote_;
  Phase phase_ = Phase::kWaiting;
  bool counted_ = false;  // counted among the active connections
  bool reading_ = false;  // a read of watchPeer or drain is pending
  bool resume_after_read_ = false;
  bool peer_gone_ = false;
  bool streaming_ = false;  // a streamed part of the answer is being written
  bool expectation_failed_ = false;
  std::shared_ptr<Exchange> exchange_;
  std::string out_;
  std::array<char, 4096> scratch_{};
  std::size_t drained_ = 0;
};

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

void Core::DoAccept() {
  acceptor.async_accept(
      asio::make_strand(ioc),
      [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
        self->OnAccept(ec, std::move(socket));
      });
}

void Core::OnAccept(const boost::system::error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || stopping()) return;
  if (ec == asio::error::connection_aborted) {
    DoAccept();
    return;
  }
  if (ec) {
    std::string text = "accept tcp " + local_text + ": accept4: " + internal::ErrnoText(ec.value());
    if (!IsTemporaryAcceptError(ec)) {
      {
        std::lock_guard lock(mu);
        serve_error = Error(text);
      }
      CloseAcceptor();
      return;
    }
    // Out of descriptors and the like: back off instead of spinning, and try again.
    accept_delay = accept_delay.count() == 0 ? std::chrono::milliseconds(5) : accept_delay * 2;
    if (accept_delay > std::chrono::seconds(1)) accept_delay = std::chrono::seconds(1);
    Diagnose("http: Accept error: " + text + "; retrying in " + text::FormatDuration(accept_delay));
    accept_timer.expires_after(accept_delay);
    accept_timer.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
      if (!e && !self->stopping()) self->DoAccept();
    });
    return;
  }
  accept_delay = std::chrono::milliseconds(0);
  boost::system::error_code ignore;
  socket.set_option(tcp::no_delay(true), ignore);
  socket.set_option(asio::socket_base::keep_alive(true), ignore);
  int secs = 15;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  auto session = std::make_shared<Session>(shared_from_this(), std::move(socket));
  {
    std::lock_guard lock(mu);
    if (!stopping()) {
      sessions.emplace(session.get(), session);
      asio::post(session->strand(), [session] { session->Start(); });
    }
  }
  DoAccept();
}

}  // namespace

struct Server::Impl {
  std::string address;
  ServerOptions options;
  std::shared_ptr<Core> core;
  std::vector<std::thread> io_threads;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  // Guarded by core->mu.
  enum class Listening { kNotYet, kListening, kFailed } listening = Listening::kNotYet;
  uint16_t port = 0;
  bool started = false;
  bool serving = false;
  int io_running = 0;

  void CloseAll(bool teardown) {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(core->mu);
      for (auto& [raw, weak] : core->sessions) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
      }
      asio::post(core->accept_strand, [c = core.get()] { c->CloseAcceptor(); });
      for (auto& s : live) {
        if (teardown) {
          asio::post(s->strand(), [s] { s->Teardown(); });
        } else {
          asio::post(s->strand(), [s] { s->CloseIfIdle(); });
        }
      }
    }
  }
};

Server::Server(std::string address, ServeMux mux, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  impl_->options = options;
  impl_->core = std::make_shared<Core>(std::make_shared<const ServeMux>(std::move(mux)));
}

Server::~Server() {
  Core& core = *impl_->core;
  {
    std::unique_lock lock(core.mu);
    core.shutting_down = true;
    core.cv.notify_all();
    core.cv.wait(lock, [&] { return !impl_->serving; });
  }
  impl_->CloseAll(true);
  {
    std::unique_lock lock(core.mu);
    core.torn_down = true;
  }
  impl_->work.reset();
  {
    // The I/O threads end once the closed connections have unwound; a handler that blocks an
    // I/O thread is not waited for long.
    std::unique_lock lock(core.mu);
    if (!core.cv.wait_for(lock, std::chrono::seconds(2), [&] { return impl_->io_running == 0; })) {
      core.ioc.stop();
    }
  }
  for (auto& t : impl_->io_threads) t.join();
}

tl::expected<void, Error> Server::ListenAndServe() {
  Core& core = *impl_->core;
  {
    std::lock_guard lock(core.mu);
    if (core.shutting_down) return {};
    if (impl_->started) return tl::unexpected(Error("http: Server already started"));
    impl_->started = true;
    impl_->serving = true;
  }
  auto done_serving = [&] {
    std::lock_guard lock(core.mu);
    impl_->serving = false;
    core.cv.notify_all();
  };
  auto listener = internal::Listen(impl_->address);
  if (!listener) {
    std::lock_guard lock(core.mu);
    impl_->listening = Impl::Listening::kFailed;
    impl_->serving = false;
    core.cv.notify_all();
    return tl::unexpected(listener.error());
  }
  {
    std::lock_guard lock(core.mu);
    if (core.shutting_down) {  // Shutdown came while the address was being resolved
      ::close(listener->fd);
      impl_->listening = Impl::Listening::kFailed;
      impl_->serving = false;
      core.cv.notify_all();
      return {};
    }
    boost::system::error_code ec;
    core.acceptor.assign(listener->family == AF_INET6 ? tcp::v6() : tcp::v4(), listener->fd, ec);
    if (ec) {
      ::close(listener->fd);
      impl_->listening = Impl::Listening::kFailed;
      impl_->serving = false;
      core.cv.notify_all();
      return tl::unexpected(Error("listen tcp " + impl_->address + ": " + ec.message()));
    }
    core.local_text = EndpointText(core.acceptor.local_endpoint(ec));
    impl_->work.emplace(core.ioc.get_executor());
    asio::post(core.accept_strand, [c = impl_->core] { c->DoAccept(); });
    impl_->port = listener->port;
    impl_->listening = Impl::Listening::kListening;
    int n = std::max(1, impl_->options.io_threads);
    impl_->io_running = n;
    for (int i = 0; i < n; ++i) {
      impl_->io_threads.emplace_back([core = impl_->core, impl = impl_.get()] {
        for (;;) {
          try {
            core->ioc.run();
            break;
          } catch (const std::exception& e) {
            Diagnose(std::string("http: unexpected error: ") + e.what());
          }
        }
        std::lock_guard lock(core->mu);
        --impl->io_running;
        core->cv.notify_all();
      });
    }
    core.cv.notify_all();
  }
  std::unique_lock lock(core.mu);
  core.cv.wait(lock, [&] { return core.shutting_down || core.serve_error.has_value(); });
  std::optional<Error> failure;
  if (!core.shutting_down) failure = core.serve_error;
  lock.unlock();
  done_serving();
  if (failure) return tl::unexpected(*failure);
  return {};
}

std::optional<uint16_t> Server::WaitListening() {
  Core& core = *impl_->core;
  std::unique_lock lock(core.mu);
  core.cv.wait(lock,
               [&] { return impl_->listening != Impl::Listening::kNotYet || core.shutting_down; });
  if (impl_->listening == Impl::Listening::kListening) return impl_->port;
  return std::nullopt;
}

tl::expected<void, Error> Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  Core& core = *impl_->core;
  {
    std::lock_guard lock(core.mu);
    core.shutting_down = true;
    core.cv.notify_all();
  }
  impl_->CloseAll(false);
  std::unique_lock lock(core.mu);
  bool listening = impl_->listening == Impl::Listening::kListening;
  if (!core.cv.wait_until(lock, deadline, [&] {
        return core.active == 0 && (core.acceptor_closed || !listening);
      })) {
    return tl::unexpected(Error("context deadline exceeded"));
  }
  return {};
}

}  // namespace hullwatch::platform::http
