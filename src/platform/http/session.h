#pragma once
// One client connection: reads requests with bounded buffers and timeouts, runs their handlers
// (inline, or on the pool for blocking routes while it watches for the client leaving), and writes
// each answer through Beast's serializer. All its I/O runs on its own strand; a session is owned by
// the operations pending on it (shared_ptr), and its destructor gives back its active place.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/serializer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/core.h"
#include "platform/http/parser.h"
#include "platform/http/response.h"

namespace hullwatch::platform::http::internal {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Core> core, boost::asio::ip::tcp::socket socket);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const boost::asio::any_io_executor& strand() const { return strand_; }

  // The calls below run on the strand.
  void Start();
  // Graceful stop: ends the connection unless a request is in hand.
  void CloseIfIdle();
  // Teardown: ends the connection now and tells a running handler its client is gone.
  void Teardown();

 private:
  using error_code = boost::system::error_code;
  // kIdle: between requests; kReading: a request is being read; kHandling: its handler runs;
  // kWriting: the answer is being written; kResuming: written, waiting for the watch read to stop
  // before the next request is read; kClosing: answered for the last time, draining; kClosed.
  enum class Phase { kIdle, kReading, kHandling, kWriting, kResuming, kClosing, kClosed };

  void waitForRequest();
  void readHeader();
  void onHeader(const error_code& ec);
  void readBody();
  void onRequest();
  void runBlocking(const Handler* handler, std::shared_ptr<Request> req,
                   std::shared_ptr<Exchange> ex);
  bool flushFromHandler(Exchange& ex);
  void onHandlerDone(bool ok, const std::shared_ptr<Exchange>& ex);
  void sendBare(Answer answer);
  void send(bool close);
  void onSent(const error_code& ec, bool close);
  void watchPeer();
  void onWatch(const error_code& ec, std::size_t n);
  void armTimer(std::chrono::milliseconds after);
  void onTimer();
  void fail(const error_code& ec);
  void lingerClose();
  void drain();
  // Ends the connection. `keep_active` while a handler still runs: its place among the active
  // requests is given back when it returns, so a graceful stop still waits for it.
  void closeNow(bool keep_active = false);
  template <typename Fn>
  void guard(Fn&& fn);

  std::shared_ptr<Core> core_;  // first: the socket must go before the io_context it uses
  boost::asio::any_io_executor strand_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_{kMaxBufferBytes};
  std::optional<RequestParser> parser_;
  std::optional<ActiveSlot> active_;  // held from a request's first byte to its answer's end
  std::shared_ptr<Exchange> exchange_;
  std::optional<Response> res_;  // the answer being written
  std::optional<boost::beast::http::serializer<false, boost::beast::http::buffer_body>> sr_;
  std::string body_;  // the bytes res_ points to
  std::string local_, remote_;
  Phase phase_ = Phase::kIdle;
  bool first_ = true;        // no request read yet: the header timeout runs from the accept
  bool watching_ = false;    // a read of watchPeer or drain is pending
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

}  // namespace hullwatch::platform::http::internal
