// The answer side of a session: blocking handlers on the pool, streamed pieces, the final write
// through the serializer, and the ways a connection ends after it.

#include <boost/asio/read.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <mutex>

#include "platform/http/diagnose.h"
#include "platform/http/session.h"

namespace hullwatch::platform::http::internal {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// After the last answer on a closing connection, unread input is drained for this long so that
// the close does not reset the connection and destroy the answer in flight.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 256 << 10;

}  // namespace

void Session::runBlocking(const Handler* handler, std::shared_ptr<Request> req,
                          std::shared_ptr<Exchange> ex) {
  std::weak_ptr<Session> weak = weak_from_this();
  Exchange* raw = ex.get();
  ex->flush = [weak, raw] {
    auto self = weak.lock();
    return self != nullptr && self->flushFromHandler(*raw);
  };
  watchPeer();
  std::stop_token stop = ex->stop.get_token();
  core_->pool->Submit(stop, [self = shared_from_this(), handler, req, ex](bool run) {
    bool ok = run && RunHandler([&] { (*handler)(*ex, *req); }, *ex, self->remote_);
    self->core_->Dispatch(self->strand_, [self, ok, ex] { self->onHandlerDone(ok, ex); });
  });
}

// On the handler's thread: takes the head and the buffered bytes, has the strand write them, and
// waits until they are written or the client is gone.
bool Session::flushFromHandler(Exchange& ex) {
  struct Piece {
    std::optional<Response> head;
    std::string body;
    std::mutex mu;
    std::condition_variable_any cv;
    bool done = false;
    bool ok = false;
  };
  auto piece = std::make_shared<Piece>();
  if (!ex.head_sent()) {
    try {
      piece->head.emplace(ex.Head(false, core_->stopping()));
    } catch (const std::exception&) {
      return false;
    }
    ex.set_head_sent();
  }
  piece->body = ex.TakeBody();
  auto finish = [piece](bool ok) {
    std::lock_guard lock(piece->mu);
    piece->done = true;
    piece->ok = ok;
    piece->cv.notify_all();
  };
  bool posted = core_->Dispatch(strand_, [self = shared_from_this(), piece, finish] {
    if (self->phase_ == Phase::kClosed) {
      finish(false);
      return;
    }
    if (piece->head) {
      self->res_.emplace(std::move(*piece->head));
      self->sr_.emplace(*self->res_);
    }
    self->res_->body().data = piece->body.data();
    self->res_->body().size = piece->body.size();
    self->res_->body().more = true;
    bhttp::async_write(self->socket_, *self->sr_,
                       [self, piece, finish](error_code ec, std::size_t) {
                         if (ec == bhttp::error::need_buffer) ec = {};
                         if (ec) self->closeNow(self->phase_ == Phase::kHandling);
                         finish(!ec);
                       });
  });
  if (!posted) return false;
  std::unique_lock lock(piece->mu);
  piece->cv.wait(lock, ex.stop.get_token(), [&] { return piece->done; });
  return piece->done && piece->ok;
}

void Session::onHandlerDone(bool ok, const std::shared_ptr<Exchange>& ex) {
  ex->flush = nullptr;
  if (exchange_ == ex) exchange_.reset();
  if (phase_ == Phase::kClosed) {
    active_.reset();
    return;
  }
  if (!ok || core_->torn_down) {
    closeNow();
    return;
  }
  ex->Finish();
  if (!ex->head_sent()) {
    try {
      res_.emplace(ex->Head(true, core_->stopping()));
    } catch (const std::exception& e) {
      // A field the serializer cannot hold: the answer becomes a 500.
      Diagnose("http: answer to " + remote_ + " dropped: " + e.what());
      if (!ex->ResetForError()) {
        closeNow();
        return;
      }
      ex->Finish();
      res_.emplace(ex->Head(true, core_->stopping()));
    }
    sr_.emplace(*res_);
    ex->set_head_sent();
  }
  body_ = ex->TakeBody();
  send(ex->close() || core_->stopping());
}

void Session::sendBare(Answer answer) {
  parser_.reset();
  res_.emplace(std::move(answer.head));
  sr_.emplace(*res_);
  body_ = std::move(answer.body);
  send(true);
}

// Writes the rest of res_: body_ as its last piece.
void Session::send(bool close) {
  phase_ = Phase::kWriting;
  res_->body().data = body_.empty() ? nullptr : body_.data();
  res_->body().size = body_.size();
  res_->body().more = false;
  bhttp::async_write(socket_, *sr_,
                     [self = shared_from_this(), close](const error_code& ec, std::size_t) {
                       self->onSent(ec, close);
                     });
}

void Session::onSent(const error_code& ec, bool close) {
  body_.clear();
  sr_.reset();
  res_.reset();
  if (phase_ == Phase::kClosed) return;
  if (ec) {
    closeNow();
    return;
  }
  if (close || core_->stopping()) {
    lingerClose();
    return;
  }
  if (watching_) {
    // The parser must not touch the buffer while the watch read fills it: stop that read first.
    phase_ = Phase::kResuming;
    active_.reset();
    error_code ignore;
    socket_.cancel(ignore);
    return;
  }
  waitForRequest();
}

// Keeps reading while a blocking handler runs, so that a client that goes away is noticed.
// Pipelined bytes stay in the buffer for the next request, up to the buffer's bound.
void Session::watchPeer() {
  std::size_t room = buffer_.max_size() - buffer_.size();
  if (watching_ || phase_ == Phase::kClosed || room == 0) return;
  watching_ = true;
  socket_.async_read_some(buffer_.prepare(std::min<std::size_t>(64 << 10, room)),
                          [self = shared_from_this()](const error_code& ec, std::size_t n) {
                            self->onWatch(ec, n);
                          });
}

void Session::onWatch(const error_code& ec, std::size_t n) {
  watching_ = false;
  if (phase_ == Phase::kClosed) return;
  if (phase_ == Phase::kClosing) {
    if (ec) {
      closeNow();
    } else {
      drained_ += n;
      drain();
    }
    return;
  }
  if (!ec) buffer_.commit(n);
  if (phase_ == Phase::kResuming) {
    if (ec && ec != asio::error::operation_aborted) {
      closeNow();
    } else {
      waitForRequest();
    }
    return;
  }
  if (ec) {
    // The client left: its handler is told through `done`, a waiting one is dropped unrun, and
    // the connection ends now rather than when the handler returns.
    closeNow(phase_ == Phase::kHandling);
    return;
  }
  if (phase_ == Phase::kHandling) watchPeer();
}

void Session::lingerClose() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosing;
  active_.reset();
  error_code ignore;
  socket_.shutdown(tcp::socket::shutdown_send, ignore);
  timer_.expires_after(kLinger);
  timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->closeNow();
  });
  drain();
}

void Session::drain() {
  if (phase_ != Phase::kClosing) return;
  if (drained_ > kLingerBytes || core_->torn_down) {
    closeNow();
    return;
  }
  if (watching_) return;  // the pending read drains
  watching_ = true;
  socket_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](const error_code& ec, std::size_t n) {
                            self->watching_ = false;
                            if (ec) {
                              self->closeNow();
                              return;
                            }
                            self->drained_ += n;
                            self->drain();
                          });
}

}  // namespace hullwatch::platform::http::internal
