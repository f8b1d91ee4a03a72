/*
 * Reads requests from one connection and starts their handlers. The session first waits for the
 * socket to become readable, then parses the header under a size bound and a timeout. Malformed or
 * unsupported requests get a bare error answer that ends the connection; 100-continue is answered
 * before the body is read. An Exchange is then built and the route's handler runs inline, or is
 * handed to runBlocking. phase_, the timer and active_ track where a request stands, closeNow is
 * the single way out, and every completion captures shared_from_this, so the session lives while
 * an operation is pending.
 */
#include "platform/http/session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>

#include "platform/http/diagnose.h"
#include "platform/http/message.h"
#include "platform/text/ascii.h"

namespace hullwatch::platform::http::internal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return JoinHostPort(addr.to_string(), ep.port());
}

// True when the buffered request line is well formed but names an HTTP version other than 1.0
// and 1.1, which deserves 505 rather than 400.
bool IsOtherVersion(const beast::flat_buffer& buffer) {
  std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
  auto eol = data.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view line = data.substr(0, eol);
  auto sp = line.rfind(' ');
  // A request line needs at least two spaces (method, target, version); with fewer it is bad
  // syntax and gets 400, not 505. For "GET / HTTP/2.0" the version text is "HTTP/2.0": eight
  // characters with digits in place, so the result is true.
  if (sp == std::string_view::npos || line.find(' ') == sp) return false;
  std::string_view v = line.substr(sp + 1);
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" &&
         text::IsDigit(v[5]) && v[6] == '.' &&
         text::IsDigit(v[7]);
}

}  // namespace

Session::Session(std::shared_ptr<Core> core, tcp::socket socket)
    : core_(std::move(core)),
      strand_(socket.get_executor()),
      socket_(std::move(socket)),
      timer_(strand_) {
  error_code ec;
  // A peer that has already gone makes these lookups fail, and the text stays empty.
  if (auto ep = socket_.remote_endpoint(ec); !ec) remote_ = EndpointText(ep);
  if (auto ep = socket_.local_endpoint(ec); !ec) local_ = EndpointText(ep);
}

Session::~Session() {
  // The destructor takes core->mu, so nobody may drop the last reference to a session while
  // holding that lock.
  std::lock_guard lock(core_->mu);
  core_->sessions.erase(this);
}

// The one way out for a completion that throws (a parser or a field container out of memory or
// past its size): the connection ends and its active place is given back.
template <typename Fn>
void Session::guard(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Diagnose("http: connection " + remote_ + " ended: " + e.what());
    closeNow();
  }
}

void Session::Start() {
  // The first header timeout counts from the accept; first_ stops waitForRequest and readHeader
  // from restarting it.
  armTimer(core_->options.header_timeout);
  waitForRequest();
}

void Session::CloseIfIdle() {
  // A connection with a request in hand is left alone here. It ends after its answer, because
  // onSent and waitForRequest check stopping().
  if (phase_ == Phase::kIdle) closeNow();
}

void Session::Teardown() {
  // The stop is requested even when the connection is already closed, so a handler still running
  // learns that its client is gone.
  if (exchange_) exchange_->stop.request_stop();
  closeNow();
}

void Session::closeNow(bool keep_active) {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  // active_ is kept while a handler runs; onHandlerDone releases it, so Shutdown still counts that
  // request.
  if (!keep_active) active_.reset();
  if (exchange_) exchange_->stop.request_stop();
  error_code ignore;
  timer_.cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignore);
  // Closing makes pending reads and writes complete with errors; their callbacks see kClosed and
  // return.
  socket_.close(ignore);
}

void Session::armTimer(std::chrono::milliseconds after) {
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    // Rearming replaces any earlier wait. A cancelled wait arrives with an error and is ignored.
    if (!ec) self->onTimer();
  });
}

// Only an idle connection or one still sending its request header is cut; a request in hand is
// never timed out.
void Session::onTimer() {
  if (phase_ == Phase::kIdle) {
    closeNow();
  } else if (phase_ == Phase::kReading && parser_ && !parser_->is_header_done()) {
    closeNow();
  }
}

void Session::waitForRequest() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kIdle;
  // The active place is given back between requests, so idle connections do not hold up Shutdown.
  active_.reset();
  if (core_->stopping()) {
    closeNow();
    return;
  }
  if (buffer_.size() > 0) {  // a pipelined request
    if (!first_) armTimer(core_->options.header_timeout);
    readHeader();
    return;
  }
  // Waiting only for readability lets the idle timeout run until the first byte; the header
  // timeout starts once data arrives.
  if (!first_) armTimer(core_->options.idle_timeout);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
    // A closeNow or Teardown that ran meanwhile changes the phase, and the wait's result is then
    // dropped.
    if (self->phase_ != Phase::kIdle) return;
    if (ec || self->core_->stopping()) {
      self->closeNow();
      return;
    }
    if (!self->first_) self->armTimer(self->core_->options.header_timeout);
    self->readHeader();
  });
}

void Session::readHeader() {
  phase_ = Phase::kReading;
  // The request holds an active place from its first byte, so Shutdown waits for it.
  active_.emplace(*core_);
  first_ = false;
  // A fresh parser for each request, bounded in header and body size.
  parser_.emplace(kMaxHeaderBytes, kMaxBodyBytes);
  bhttp::async_read_header(socket_, buffer_, *parser_,
                           [self = shared_from_this()](const error_code& ec, std::size_t) {
                             self->guard([&] { self->onHeader(ec); });
                           });
}

void Session::onHeader(const error_code& ec) {
  if (phase_ == Phase::kClosed) return;
  timer_.cancel();
  if (ec) {
    fail(ec);
    return;
  }
  const Request& req = parser_->request();
  // Beast stores the version as major times ten plus minor: 11 gives 1 and passes, 20 gives 2 and
  // is answered with 505.
  if (req.version / 10 != 1) {
    sendBare(BareError(505, "unsupported protocol version"));
    return;
  }
  // HTTP/1.1 requires a Host header; HTTP/1.0 may omit it.
  if (req.version >= 11 && parser_->host_count() == 0) {
    sendBare(BareError(400, "missing required Host header"));
    return;
  }
  if (parser_->host_count() > 1) {
    sendBare(BareError(400, "too many Host headers"));
    return;
  }
  if (auto te = parser_->transfer_encoding(); !te.empty() && !text::EqualFold(te, "chunked")) {
    Answer a = BareError(501);
    a.body = "Unsupported transfer encoding";
    sendBare(std::move(a));
    return;
  }
  std::string_view expect = parser_->expect();
  // The interim 100 Continue is sent only to HTTP/1.1 clients, and only when the body has not been
  // read yet.
  if (!expect.empty() && text::EqualFold(expect, "100-continue") && req.version >= 11 &&
      !parser_->is_done()) {
    res_.emplace(bhttp::status::continue_, 11);
    res_->body().data = nullptr;
    res_->body().more = false;
    sr_.emplace(*res_);
    bhttp::async_write(socket_, *sr_, [self = shared_from_this()](const error_code& e, std::size_t) {
      if (e) {
        self->closeNow();
        return;
      }
      self->readBody();
    });
    return;
  }
  // An unknown expectation skips the body; onRequest answers it with 417 and turns keep-alive off.
  if (parser_->is_done() || (!expect.empty() && !text::EqualFold(expect, "100-continue"))) {
    onRequest();
  } else {
    readBody();
  }
}

void Session::readBody() {
  if (phase_ == Phase::kClosed) return;
  bhttp::async_read(socket_, buffer_, *parser_,
                    [self = shared_from_this()](const error_code& ec, std::size_t) {
                      self->guard([&] {
                        if (self->phase_ == Phase::kClosed) return;
                        if (ec) {
                          self->fail(ec);
                        } else {
                          self->onRequest();
                        }
                      });
                    });
}

// The answer to a request that could not be read, or the end of a connection nobody waits on.
void Session::fail(const error_code& ec) {
  // Bare answers always close the connection (sendBare sends with close set), so no parser state
  // carries over to a next request.
  if (ec == bhttp::error::bad_version && IsOtherVersion(buffer_)) {
    sendBare(BareError(505, "unsupported protocol version"));
  } else if (ec == bhttp::error::header_limit ||
             (ec == bhttp::error::buffer_overflow && !parser_->is_header_done())) {
    sendBare(BareError(431));
  } else if (ec == bhttp::error::body_limit) {
    sendBare(BareError(413));
  } else if (ec == bhttp::error::end_of_stream ||
             ec.category() != bhttp::make_error_code(bhttp::error::need_more).category()) {
    closeNow();  // the client went away or the network failed: nobody to answer
  } else {
    sendBare(BareError(400));  // bad syntax, or a chunk line longer than the buffer
  }
}

void Session::onRequest() {
  // The request and the expect value are copied out before the parser is dropped.
  auto req = std::make_shared<Request>(std::move(parser_->request()));
  std::string expect(parser_->expect());
  bool expectation_failed = !expect.empty() && !text::EqualFold(expect, "100-continue");
  bool keep_alive = parser_->keep_alive() && !expectation_failed;
  parser_.reset();
  // A target that cannot be parsed gets a bare 400, and the connection closes.
  auto target = ParseRequestTarget(req->target);
  if (!target) {
    sendBare(BareError(400));
    return;
  }
  req->path = std::move(target->path);
  req->raw_query = std::move(target->raw_query);
  req->remote_addr = remote_;

  auto ex = std::make_shared<Exchange>(req->version, req->method == "HEAD", keep_alive);
  ex->gone_text = "write tcp " + local_ + "->" + remote_ + ": write: broken pipe";
  // The handler sees its client leave through this token, which closeNow and Teardown trigger.
  req->done = ex->stop.get_token();
  exchange_ = ex;
  phase_ = Phase::kHandling;

  std::function<void()> call;
  if (expectation_failed) {
    call = [ex] { ex->WriteHeader(417); };
  } else if (req->method == "OPTIONS" && req->target == "*") {
    // Answered without a handler, with an empty body.
    call = [ex] { ex->Header().Set("Content-Length", "0"); };
  } else {
    auto route = core_->mux->Match(*req);
    // A blocking route runs on the pool; it comes back through onHandlerDone on this strand.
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
  // An inline handler runs on the strand itself; a false result means part of the answer went out
  // before a throw, and the connection is cut.
  bool ok = RunHandler(call, *ex, remote_);
  onHandlerDone(ok, ex);
}

}  // namespace hullwatch::platform::http::internal
