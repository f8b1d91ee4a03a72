// The server: the acceptor, the I/O threads, the handler pool, and graceful stop. Connections are
// sessions (session.h), one strand each.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <thread>

#include "platform/http/core.h"
#include "platform/http/diagnose.h"
#include "platform/http/http.h"
#include "platform/http/listener.h"
#include "platform/http/message.h"
#include "platform/http/session.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using internal::Core;
using internal::Diagnose;
using internal::Session;

// Sorts accept failures into those worth retrying after a pause and all others. Retried failures
// include running out of descriptors, buffers or memory, an interrupted call, and a connection
// reset before it was taken. A listed number counts only when it comes from the system category,
// so the same number from another category is treated as permanent.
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

// The accept loop, on a strand of its own.
struct Acceptor : std::enable_shared_from_this<Acceptor> {
  // The acceptor and its back-off timer share one strand, so OnAccept, the timer callback and
  // Close never run at the same time.
  explicit Acceptor(std::shared_ptr<Core> c)
      : core(std::move(c)),
        strand(asio::make_strand(core->ioc)),
        acceptor(strand),
        timer(strand) {}

  // Each accepted socket is bound to a fresh strand, which the Session later adopts as its own.
  // The captured shared_ptr keeps the Acceptor alive while an accept is pending.
  void Accept() {
    acceptor.async_accept(
        asio::make_strand(core->ioc),
        [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
          self->OnAccept(ec, std::move(socket));
        });
  }

  void OnAccept(const boost::system::error_code& ec, tcp::socket socket);

  // Closing the acceptor makes a pending accept complete with operation_aborted, which OnAccept
  // ignores. Cancelling the timer drops a pending retry. `closed` is set under core->mu and
  // waiters are woken, because Shutdown waits for it.
  void Close() {
    boost::system::error_code ignore;
    timer.cancel();
    acceptor.close(ignore);
    std::lock_guard lock(core->mu);
    closed = true;
    core->cv.notify_all();
  }

  std::shared_ptr<Core> core;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer timer;
  std::chrono::milliseconds delay{0};
  std::string local_text;  // the listening address, for diagnostics
  // Guarded by core->mu.
  bool closed = false;
  std::optional<Error> error;
};

void Acceptor::OnAccept(const boost::system::error_code& ec, tcp::socket socket) {
  // An abort caused by Close, or a stop already under way, ends the loop without arming another
  // accept.
  if (ec == asio::error::operation_aborted || core->stopping()) return;
  // The client left before its connection was taken: accept again at once, with no back-off.
  if (ec == asio::error::connection_aborted) {
    Accept();
    return;
  }
  if (ec) {
    std::string text = "accept tcp " + local_text + ": accept4: " + internal::ErrnoText(ec.value());
    // A permanent error is stored under the lock so that ListenAndServe, which waits for
    // acc.error, wakes and returns it. Close then ends the loop.
    if (!IsTemporaryAcceptError(ec)) {
      {
        std::lock_guard lock(core->mu);
        error = Error(text);
        core->cv.notify_all();
      }
      Close();
      return;
    }
    // Out of descriptors and the like: back off instead of spinning, and try again.
    delay = delay.count() == 0 ? std::chrono::milliseconds(5) : delay * 2;
    // The delay runs 5, 10, 20 and so on, doubling up to 640 and 1280 ms; 1280 is cut to the 1 s
    // ceiling.
    if (delay > std::chrono::seconds(1)) delay = std::chrono::seconds(1);
    Diagnose("http: Accept error: " + text + "; retrying in " + text::FormatDuration(delay));
    timer.expires_after(delay);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
      // The stop is checked again here, because Shutdown may have come during the wait. A
      // cancelled wait arrives with an error and does nothing.
      if (!e && !self->core->stopping()) self->Accept();
    });
    return;
  }
  // A success resets the back-off, so the next temporary error starts again at 5 ms.
  delay = std::chrono::milliseconds(0);
  boost::system::error_code ignore;
  socket.set_option(tcp::no_delay(true), ignore);
  socket.set_option(asio::socket_base::keep_alive(true), ignore);
  // Keepalive probes start after 15 s of silence and repeat every 15 s. Failures of these options
  // are ignored.
  int secs = 15;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  auto session = std::make_shared<Session>(core, std::move(socket));
  {
    std::lock_guard lock(core->mu);
    // This check runs under the same lock CloseAll takes for its snapshot of sessions. A session
    // added after that snapshot would never be closed, so during a stop it is neither registered
    // nor started, and the socket goes with it at the end of this function.
    if (!core->stopping()) {
      // The map holds weak references keyed by address. The session's destructor removes its own
      // entry.
      core->sessions.emplace(session.get(), session);
      asio::post(session->strand(), [session] { session->Start(); });
    }
  }
  // Accepting continues even after a refused session; the next completion sees the stop and ends
  // the loop.
  Accept();
}

}  // namespace

struct Server::Impl {
  std::string address;
  std::shared_ptr<Core> core;
  std::shared_ptr<Acceptor> acceptor;
  std::vector<std::thread> io_threads;
  // Keeps ioc.run() from returning while no operation is pending. The destructor releases it so
  // the I/O threads can end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  // Guarded by core->mu.
  enum class Listening { kNotYet, kListening, kFailed } listening = Listening::kNotYet;
  uint16_t port = 0;
  bool started = false;
  bool serving = false;
  int io_running = 0;

  // Marks listening as failed and serving as over. Called with core->mu held.
  void NotListening() {
    listening = Listening::kFailed;
    serving = false;
    core->cv.notify_all();
  }

  // Shutdown passes false: only idle connections end, and the others end after their answer. The
  // destructor passes true: every connection ends now. The work is posted because session and
  // acceptor calls must run on their strands.
  void CloseAll(bool teardown) {
    // Declared before the lock: the last reference to a session may go here, and its destructor
    // takes the lock.
    std::vector<std::shared_ptr<Session>> live;
    std::lock_guard lock(core->mu);
    asio::post(acceptor->strand, [a = acceptor] { a->Close(); });
    for (auto& [raw, weak] : core->sessions) {
      // The lock fails for a session whose destructor is waiting for core->mu; that session is
      // skipped.
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) {
      if (teardown) {
        asio::post(s->strand(), [s] { s->Teardown(); });
      } else {
        asio::post(s->strand(), [s] { s->CloseIfIdle(); });
      }
    }
  }

  void StartIoThreads(int n) {
    // io_running is set while the caller holds core->mu. The destructor waits for it to reach
    // zero.
    io_running = n;
    for (int i = 0; i < n; ++i) {
      io_threads.emplace_back([core = core, this] {
        // An exception from a completion escapes run(). It is reported and run() is entered again,
        // so an I/O thread only ends when run() returns with no work left.
        for (;;) {
          try {
            core->ioc.run();
            break;
          } catch (const std::exception& e) {
            Diagnose(std::string("http: unexpected error: ") + e.what());
          }
        }
        std::lock_guard lock(core->mu);
        --io_running;
        core->cv.notify_all();
      });
    }
  }
};

Server::Server(std::string address, ServeMux mux, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  impl_->core = std::make_shared<Core>(std::make_shared<const ServeMux>(std::move(mux)), options);
  impl_->acceptor = std::make_shared<Acceptor>(impl_->core);
}

// Teardown goes in order: stop serving, wait for ListenAndServe to leave, end every connection,
// mark torn_down, release the work guard, and wait briefly for the I/O threads. Pending
// completions such as onHandlerDone and drain check torn_down and close instead of writing.
Server::~Server() {
  Core& core = *impl_->core;
  {
    std::unique_lock lock(core.mu);
    core.shutting_down = true;
    core.cv.notify_all();
    // When ListenAndServe never ran, `serving` is already false and this returns at once.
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
    // Threads still busy after 2 s are forced out by stopping the io_context.
    if (!core.cv.wait_for(lock, std::chrono::seconds(2), [&] { return impl_->io_running == 0; })) {
      core.ioc.stop();
    }
  }
  for (auto& t : impl_->io_threads) t.join();
  // Handlers still running keep the pool's state and their sessions alive on their own.
  core.pool.reset();
  // Handlers that never ran (listening failed, or the server stopped before it began) hold
  // references to the server's state, which owns the queue they sit in: run them now that no
  // thread serves, so that the state can go.
  core.ioc.restart();
  core.ioc.poll();
}

// Serving can start only once. A Shutdown that came first makes this return success without
// listening.
tl::expected<void, Error> Server::ListenAndServe() {
  Core& core = *impl_->core;
  Acceptor& acc = *impl_->acceptor;
  {
    std::lock_guard lock(core.mu);
    if (core.shutting_down) return {};
    if (impl_->started) return tl::unexpected(Error("http: Server already started"));
    impl_->started = true;
    impl_->serving = true;
  }
  // Listening runs without the lock, because resolving the address may take time while Shutdown
  // and WaitListening need the lock.
  auto listened = internal::Listen(acc.acceptor, impl_->address);
  {
    std::lock_guard lock(core.mu);
    if (!listened) {
      impl_->NotListening();
      return tl::unexpected(listened.error());
    }
    if (core.shutting_down) {  // Shutdown came while the address was being resolved
      boost::system::error_code ignore;
      acc.acceptor.close(ignore);
      impl_->NotListening();
      return {};
    }
    boost::system::error_code ec;
    // On failure the error is ignored and the default endpoint is used.
    auto local = acc.acceptor.local_endpoint(ec);
    acc.local_text = internal::JoinHostPort(local.address().to_string(), local.port());
    const ServerOptions& o = core.options;
    // The pool exists before the first accept is posted, since runBlocking submits to core.pool.
    core.pool = std::make_unique<internal::Pool>(o.resident_workers, o.blocking_handlers,
                                                 o.worker_idle);
    impl_->work.emplace(core.ioc.get_executor());
    asio::post(acc.strand, [a = impl_->acceptor] { a->Accept(); });
    impl_->port = local.port();
    impl_->listening = Impl::Listening::kListening;
    // At least one I/O thread runs even when the option is zero or negative.
    impl_->StartIoThreads(std::max(1, o.io_threads));
    core.cv.notify_all();
  }
  std::unique_lock lock(core.mu);
  // A stop takes precedence: an accept error that arrives during shutdown is not reported.
  core.cv.wait(lock, [&] { return core.shutting_down || acc.error.has_value(); });
  std::optional<Error> failure;
  if (!core.shutting_down) failure = acc.error;
  // Clearing `serving` releases the destructor, which waits for this.
  impl_->serving = false;
  core.cv.notify_all();
  lock.unlock();
  if (failure) return tl::unexpected(*failure);
  return {};
}

// Blocks until the listen attempt settles. It returns the port read from the bound socket, or
// nullopt when listening failed or a stop came first.
std::optional<uint16_t> Server::WaitListening() {
  Core& core = *impl_->core;
  std::unique_lock lock(core.mu);
  core.cv.wait(lock,
               [&] { return impl_->listening != Impl::Listening::kNotYet || core.shutting_down; });
  if (impl_->listening == Impl::Listening::kListening) return impl_->port;
  return std::nullopt;
}

// Stops accepting and closes idle connections. Busy ones close after their answer, since every
// session checks stopping(). It then waits until no request holds an active place. On the deadline
// it reports an error and leaves the rest to the destructor.
tl::expected<void, Error> Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  Core& core = *impl_->core;
  {
    std::lock_guard lock(core.mu);
    core.shutting_down = true;
    core.cv.notify_all();
  }
  impl_->CloseAll(false);
  std::unique_lock lock(core.mu);
  // When listening never succeeded, Close is never run and `closed` would stay false, so the
  // acceptor is not waited for.
  bool listening = impl_->listening == Impl::Listening::kListening;
  if (!core.cv.wait_until(lock, deadline, [&] {
        return core.active == 0 && (impl_->acceptor->closed || !listening);
      })) {
    return tl::unexpected(Error("context deadline exceeded"));
  }
  return {};
}

}  // namespace hullwatch::platform::http
