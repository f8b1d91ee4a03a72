// The fake daemon: POSIX sockets, one thread per connection (it must hold hundreds of waiting
// requests at once), optional TLS through OpenSSL.

#include "fake_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace hullwatch::test_support {
namespace {

using Clock = std::chrono::steady_clock;
// Listen queue length for both sockets, large enough for hundreds of connections arriving
// together.
constexpr int kBacklog = 1024;
// If this many bytes arrive without a blank line ending the head, the connection is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;
// Sent as the Server header on every reply.
constexpr std::string_view kServer = "Docker/20.10.24+dfsg1 (linux)";

// ASCII case-insensitive comparison, so "content-length" finds Content-Length. The casts to
// unsigned char keep tolower defined for bytes above 0x7f.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string JsonEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Error body in the daemon's {"message": ...} form, ending in a newline.
std::string MessageBody(std::string_view message) {
  return "{\"message\":\"" + JsonEscape(message) + "\"}\n";
}

// A list entry shaped like the daemon's, so that sizes are realistic.
std::string ListEntry(const FakeContainer& c) {
  // A container with list_entry set is returned verbatim in place of the generated entry.
  if (!c.list_entry.empty()) return c.list_entry;
  const std::string id = JsonEscape(c.id);
  return "{\"Id\":\"" + id + "\",\"Names\":[\"" + JsonEscape(c.name) + "\"],\"Image\":\"" +
         JsonEscape(c.image) +
         "\",\"ImageID\":\"sha256:06dc6bdde7d2449a51bc082c371110c5e15606db582e425a2d5578d6e36fc480"
         "\",\"Command\":\"sleep 1000\",\"Created\":1797337206,\"Ports\":[],\"Labels\":{},"
         "\"State\":\"" +
         JsonEscape(c.state) +
         "\",\"Status\":\"Up 2 minutes\",\"HostConfig\":{\"NetworkMode\":\"default\"},"
         "\"NetworkSettings\":{\"Networks\":{\"bridge\":{\"IPAMConfig\":null,\"Links\":null,"
         "\"Aliases\":null,\"NetworkID\":\"\",\"EndpointID\":\"\",\"Gateway\":\"\","
         "\"IPAddress\":\"\",\"IPPrefixLen\":0,\"IPv6Gateway\":\"\",\"GlobalIPv6Address\":\"\","
         "\"GlobalIPv6PrefixLen\":0,\"MacAddress\":\"\",\"DriverOpts\":null}}},\"Mounts\":[]}";
}

// The current UTC time in the usual HTTP date format, for the Date header.
std::string HttpDate() {
  char buf[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// One accepted connection, plain or TLS.
class Conn {
 public:
  // Owns the SSL object but not the descriptor, which the worker thread closes after Serve
  // returns.
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Conn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Bytes read, 0 at the end, -1 on error.
  ssize_t Read(char* buf, std::size_t len) {
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buf, static_cast<int>(len));
      // A clean TLS close (close_notify) counts as end of stream; every other failure is -1.
      return n > 0 ? n : (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    while (true) {
      const ssize_t n = ::recv(fd_, buf, len, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // Loops because send and SSL_write may write only part of the data. MSG_NOSIGNAL turns a peer
  // hang-up into an error instead of SIGPIPE.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        if (n <= 0) return false;
      } else {
        n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // True only on TLS connections that hold decrypted bytes not yet read.
  bool HasBuffered() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

// The first header whose name matches case-insensitively wins. A missing header and an empty one
// both give "".
std::string FakeRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

// Shared by the test thread, the acceptor thread and one worker thread per connection; mu guards
// the settings and state fields.
struct FakeDaemon::Impl {
  FakeDaemonOptions options;
  std::string dir;
  std::optional<testkit::TempDir> own_dir;  // when the options name no folder
  std::string socket_path;
  uint16_t port = 0;
  // Null when no certificate is configured, so TCP connections stay plain.
  SSL_CTX* tls = nullptr;

  mutable std::mutex mu;
  std::condition_variable cv;  // wakes delayed and hung answers on Down()
  // Settings.
  std::vector<FakeContainer> containers;
  // When set, replaces the list generated from the containers.
  std::optional<std::string> list_body;
  // Sent as the Api-Version header; nullopt leaves the header out.
  std::optional<std::string> api_version = "1.41";
  int head_ping_status = 200, get_ping_status = 200;
  // nullopt lets Render choose by body size.
  std::optional<bool> chunked;
  std::chrono::milliseconds delay{0};
  bool hung = false;
  // Consulted first on every request. A reply from it skips the delay and the routing.
  std::function<std::optional<FakeReply>(const FakeRequest&)> hook;
  // When nonzero, every request except a ping fails with this status and message.
  int error_status = 0;
  std::string error_message;
  // State.
  std::vector<FakeRequest> log;
  // Lets workers keep absolute request indices across ClearRequests.
  std::size_t log_base = 0;  // requests cleared from the log so far
  int in_flight = 0;
  int open_connections = 0;
  int accepted = 0;
  uint64_t generation = 0;  // bumped by Down(): answers of older connections give up
  bool up = false;

  int unix_fd = -1, tcp_fd = -1;
  // Self-pipe: a byte written to wake[1] wakes the acceptor's poll so it can exit.
  int wake[2] = {-1, -1};
  std::thread acceptor;
  // The done flag is shared with the thread, so Reap joins only finished threads and never blocks.
  // fd is kept so Stop can shut the connection down.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    int fd;
  };
  std::list<Worker> workers;  // guarded by mu

  explicit Impl(FakeDaemonOptions o) : options(std::move(o)) {
    // TLS writes go through write(2), so a client that hangs up would raise SIGPIPE.
    struct sigaction old {};
    // SIGPIPE is ignored only if it still has the default action, so a handler installed by the
    // test program is kept.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
    if (options.dir.empty()) {
      own_dir.emplace("fake-dockerd");
      dir = own_dir->path().string();
    } else {
      dir = options.dir;
      std::filesystem::create_directories(dir);
    }
    socket_path = dir + "/docker.sock";
    if (options.fixtures) containers = FixtureContainers();
    if (!options.tls_cert_file.empty()) SetUpTls();
    // Port 0 lets the kernel choose; Listen replaces it with the bound port.
    port = options.tcp_port;
    if (::pipe(wake) != 0) throw std::runtime_error("pipe failed");
    Listen();
  }

  ~Impl() {
    // Stop runs before the pipe is closed because the acceptor polls wake[0] until it is joined.
    Stop();
    ::close(wake[0]);
    ::close(wake[1]);
    if (tls != nullptr) SSL_CTX_free(tls);
  }

  // Both the certificate chain and the key must load. With a client CA, the handshake refuses
  // clients whose certificate does not verify against it, or that send none.
  void SetUpTls() {
    tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr ||
        SSL_CTX_use_certificate_chain_file(tls, options.tls_cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, options.tls_key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load the fake daemon's TLS certificate");
    }
    if (!options.tls_client_ca_file.empty()) {
      if (SSL_CTX_load_verify_locations(tls, options.tls_client_ca_file.c_str(), nullptr) != 1) {
        throw std::runtime_error("cannot load the fake daemon's client CA");
      }
      SSL_CTX_set_verify(tls, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
  }

  // Also called by Up after Down. The second time, port already holds the bound port, so TcpHost
  // stays the same, and SO_REUSEADDR lets that port be bound again.
  void Listen() {
    if (options.listen_unix) {
      ::unlink(socket_path.c_str());
      unix_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The path plus its terminating NUL must fit, hence the >= check and the size() + 1 copy.
      if (socket_path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long");
      std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
      if (::bind(unix_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(unix_fd, kBacklog) != 0) {
        throw std::runtime_error("cannot listen on " + socket_path + ": " + std::strerror(errno));
      }
    }
    if (options.listen_tcp) {
      tcp_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(tcp_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      if (::bind(tcp_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(tcp_fd, kBacklog) != 0) {
        throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
      }
      socklen_t len = sizeof addr;
      ::getsockname(tcp_fd, reinterpret_cast<sockaddr*>(&addr), &len);
      port = ntohs(addr.sin_port);
    }
    {
      std::lock_guard lock(mu);
      // up is set before the acceptor starts, so IsUp is already true when connections arrive.
      up = true;
    }
    acceptor = std::thread([this] { AcceptLoop(); });
  }

  // Only the caller that flips up proceeds. Bumping generation and notifying releases delayed and
  // hung answers. The wake byte ends AcceptLoop, and shutting down worker sockets unblocks their
  // reads, so every join below can return.
  void Stop() {
    {
      std::lock_guard lock(mu);
      if (!up) return;
      up = false;
      ++generation;
    }
    cv.notify_all();
    const char b = 'x';
    (void)!::write(wake[1], &b, 1);
    acceptor.join();
    char drain[16];
    (void)!::read(wake[0], drain, sizeof drain);
    for (int* fd : {&unix_fd, &tcp_fd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    if (options.listen_unix) ::unlink(socket_path.c_str());
    std::list<Worker> all;
    {
      std::lock_guard lock(mu);
      // shutdown, not close: it makes a blocked recv return and Hang's poll fire, while the worker
      // still closes the descriptor itself.
      for (auto& w : workers) ::shutdown(w.fd, SHUT_RDWR);
      all.swap(workers);
    }
    cv.notify_all();
    for (auto& w : all) w.thread.join();
  }

  // Finished workers are moved out under the lock and joined after it is released. Their threads
  // have already set done, which is their last step, so each join returns promptly.
  void Reap() {
    std::list<Worker> finished;
    {
      std::lock_guard lock(mu);
      for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
          // it++ advances before splice moves the node out of workers.
          finished.splice(finished.end(), workers, it++);
        } else {
          ++it;
        }
      }
    }
    for (auto& w : finished) w.thread.join();
  }

  void AcceptLoop() {
    while (true) {
      // The one-second timeout makes Reap run at least once a second with no traffic. poll ignores
      // the -1 descriptor of a listener that is off.
      pollfd fds[3] = {{wake[0], POLLIN, 0}, {unix_fd, POLLIN, 0}, {tcp_fd, POLLIN, 0}};
      if (::poll(fds, 3, 1000) < 0 && errno != EINTR) return;
      // Exits without draining; Stop drains the pipe after the join.
      if (fds[0].revents != 0) return;
      Reap();
      for (int i = 1; i < 3; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const bool is_unix = i == 1;
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The lock is held while the thread is created and pushed, so the worker's own lock of mu
        // waits until its entry is in workers.
        std::lock_guard lock(mu);
        ++accepted;
        ++open_connections;
        workers.push_back(Worker{std::thread([this, fd, is_unix, done] {
                                   Serve(fd, is_unix);
                                   ::close(fd);
                                   {
                                     std::lock_guard l(mu);
                                     --open_connections;
                                   }
                                   done->store(true);
                                 }),
                                 done, fd});
      }
    }
  }

  // Serves the requests of one connection until it closes.
  void Serve(int fd, bool is_unix) {
    SSL* ssl = nullptr;
    const bool use_tls = !is_unix && tls != nullptr;
    if (use_tls) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return;
      }
    }
    Conn conn(fd, ssl);
    uint64_t gen;
    {
      std::lock_guard lock(mu);
      gen = generation;
    }
    std::string buf;
    char chunk[16384];
    while (true) {
      std::size_t head_end;
      // Reads until a blank line ends the head. Bytes after it stay in buf and start the next
      // request on the same connection.
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > kMaxHead) return;
        const ssize_t n = conn.Read(chunk, sizeof chunk);
        if (n <= 0) return;
        buf.append(chunk, static_cast<std::size_t>(n));
      }
      FakeRequest req;
      req.tls = use_tls;
      req.unix_socket = is_unix;
      req.received = Clock::now();
      if (!ParseHead(std::string_view(buf).substr(0, head_end), req)) return;
      // Removes the head together with its four-byte \r\n\r\n terminator.
      buf.erase(0, head_end + 4);
      // Requests carry no body, but one sent anyway is skipped.
      if (const std::string cl = req.Header("Content-Length"); !cl.empty()) {
        // A value that is not a number parses as 0 and skips nothing.
        std::size_t want = std::strtoul(cl.c_str(), nullptr, 10);
        while (buf.size() < want) {
          const ssize_t n = conn.Read(chunk, sizeof chunk);
          if (n <= 0) return;
          buf.append(chunk, static_cast<std::size_t>(n));
        }
        buf.erase(0, want);
      }
      std::size_t index;
      {
        std::lock_guard lock(mu);
        // An absolute index. With log_base 3 and two logged requests it is 5; if ClearRequests
        // runs before the answer, log_base becomes 6, the check below fails, and no answer time is
        // stamped.
        index = log_base + log.size();
        log.push_back(req);
        ++in_flight;
      }
      const bool keep = Answer(conn, req, gen);
      {
        std::lock_guard lock(mu);
        --in_flight;
        if (index >= log_base && index - log_base < log.size()) {
          log[index - log_base].answered = Clock::now();
        }
      }
      // The connection serves further requests unless the answer failed or the client sent
      // Connection: close.
      if (!keep || EqualFold(req.Header("Connection"), "close")) return;
    }
  }

  // The request line is split at its first and last spaces, and the query starts after the first
  // '?'. Header lines without a colon are skipped, and only leading spaces are trimmed from
  // values. Returns false only when the request line has fewer than two spaces.
  static bool ParseHead(std::string_view head, FakeRequest& req) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    req.method = std::string(line.substr(0, sp1));
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
    while (!rest.empty()) {
      const auto e = rest.find("\r\n");
      const std::string_view h = rest.substr(0, e);
      rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
      const auto colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
    }
    return true;
  }

  // Waits `d`, or until the daemon goes down; false when it went down.
  bool Wait(std::chrono::milliseconds d, uint64_t gen) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return generation != gen; });
  }

  // Holds a hung request until the peer closes the connection or the daemon goes down.
  void Hang(Conn& conn, uint64_t gen) {
    char sink[4096];
    while (true) {
      {
        std::lock_guard lock(mu);
        if (generation != gen) return;
      }
      pollfd p{conn.fd(), POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 50) > 0) {
        if (::recv(conn.fd(), sink, sizeof sink, MSG_DONTWAIT) <= 0) return;
      }
    }
  }

  // Writes the answer; false when the connection must close.
  bool Answer(Conn& conn, const FakeRequest& req, uint64_t gen) {
    std::unique_lock lock(mu);
    if (hung) {
      lock.unlock();
      Hang(conn, gen);
      return false;
    }
    auto hook_copy = hook;
    const auto d = delay;
    lock.unlock();
    std::optional<FakeReply> reply;
    if (hook_copy) reply = hook_copy(req);
    const bool is_ping = req.path.ends_with("/_ping");
    // The delay applies only when the hook gave no reply and the request is not a ping. Returning
    // false abandons the answer when the daemon went down during the wait.
    if (!reply && !is_ping && d.count() > 0 && !Wait(d, gen)) return false;
    if (!reply) reply = Route(req);
    return conn.Write(Render(req, *reply));
  }

  // Pings match by path suffix under any version prefix: HEAD gets head_ping_status, any other
  // method get_ping_status. error_status overrides every other route.
  FakeReply Route(const FakeRequest& req) {
    std::lock_guard lock(mu);
    FakeReply r;
    if (req.path.ends_with("/_ping")) {
      r.status = req.method == "HEAD" ? head_ping_status : get_ping_status;
      r.content_type = "text/plain; charset=utf-8";
      r.body = "OK";
      return r;
    }
    if (error_status != 0) {
      r.status = error_status;
      r.body = MessageBody(error_message);
      return r;
    }
    // <base>/v1.41/containers/json and <base>/v1.41/containers/<id>/stats
    static const std::string kContainers = "/containers/";
    // Finds "/containers/" anywhere in the path, so both "/containers/json" and
    // "/v1.41/containers/json" leave rest == "json".
    const auto at = req.path.find(kContainers);
    const std::string_view rest =
        at == std::string::npos ? "" : std::string_view(req.path).substr(at + kContainers.size());
    // Entries joined with commas; no containers gives "[]\n".
    if (rest == "json" && req.method == "GET") {
      if (list_body) {
        r.body = *list_body;
        return r;
      }
      r.body = "[";
      for (std::size_t i = 0; i < containers.size(); ++i) {
        if (i > 0) r.body += ',';
        r.body += ListEntry(containers[i]);
      }
      r.body += "]\n";
      return r;
    }
    if (rest.ends_with("/stats") && req.method == "GET") {
      // Removes the six-character "/stats" and percent-decodes the rest. The first container, in
      // order, whose ID, name, name with a "/" prefix, or ID prefix of at least four characters
      // matches wins. An empty ID matches nothing.
      const std::string id = Unescape(rest.substr(0, rest.size() - 6));
      for (const auto& c : containers) {
        if (!id.empty() && (c.id == id || c.name == id || c.name == "/" + id ||
                            (id.size() >= 4 && c.id.starts_with(id)))) {
          r.status = c.stats_status;
          r.body = c.stats_body;
          return r;
        }
      }
      r.status = 404;
      r.body = MessageBody("No such container: " + id);
      return r;
    }
    r.status = 404;
    r.body = MessageBody("page not found");
    return r;
  }

  // Each "%XX" becomes the byte with hex value XX; other characters are copied unchanged.
  static std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out +=
            static_cast<char>(std::strtoul(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // HEAD never uses chunks. A reply's own chunked flag forces chunks; otherwise the daemon-wide
  // setting decides, and without one, bodies over 2048 bytes are chunked. A 3000-byte body is
  // chunked, while a 100-byte one gets Content-Length.
  std::string Render(const FakeRequest& req, const FakeReply& reply) {
    std::optional<std::string> version;
    std::optional<bool> chunk_mode;
    {
      std::lock_guard lock(mu);
      version = api_version;
      chunk_mode = chunked;
    }
    const bool head = req.method == "HEAD";
    const bool use_chunks =
        !head && (reply.chunked || chunk_mode.value_or(reply.body.size() > 2048));
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + StatusText(reply.status) + "\r\n";
    if (version) out += "Api-Version: " + *version + "\r\n";
    if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
    out +=
        "Docker-Experimental: false\r\nOstype: linux\r\nServer: " + std::string(kServer) + "\r\n";
    out += "Date: " + HttpDate() + "\r\n";
    // The reply's own headers follow the fixed ones; duplicate names are not merged.
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (head) {
      // A HEAD answer always has Content-Length 0 and no body, whatever the reply holds.
      out += "Content-Length: 0\r\n\r\n";
      return out;
    }
    if (!use_chunks) {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      return out;
    }
    out += "Transfer-Encoding: chunked\r\n\r\n";
    // Chunks of 4096 bytes with hex sizes. A 5000-byte body gives "1000" with 4096 bytes, then
    // "388" with 904 bytes, then the terminating "0" chunk.
    for (std::size_t i = 0; i < reply.body.size(); i += 4096) {
      const std::size_t n = std::min<std::size_t>(4096, reply.body.size() - i);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      out += size;
      out.append(reply.body, i, n);
      out += "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
  }
};

// Impl's constructor already listens, so the daemon is up once this returns; setup failures throw.
FakeDaemon::FakeDaemon(FakeDaemonOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, where Impl is complete; Impl's destructor stops the daemon.
FakeDaemon::~FakeDaemon() = default;

std::string FakeDaemon::SocketPath() const { return impl_->socket_path; }
std::string FakeDaemon::UnixHost() const { return "unix://" + impl_->socket_path; }
// The bound port when TCP listening is on; otherwise the value from the options.
uint16_t FakeDaemon::Port() const { return impl_->port; }
std::string FakeDaemon::TcpHost() const { return "tcp://127.0.0.1:" + std::to_string(impl_->port); }
std::string FakeDaemon::Dir() const { return impl_->dir; }

// Returns at once if the daemon is already down.
void FakeDaemon::Down() { impl_->Stop(); }
// Listens again on the same socket path and, for TCP, the same port.
void FakeDaemon::Up() {
  if (!IsUp()) impl_->Listen();
}
bool FakeDaemon::IsUp() const {
  std::lock_guard lock(impl_->mu);
  return impl_->up;
}

// Route reads the containers under the lock, so the new list applies to requests routed after this
// call.
void FakeDaemon::SetContainers(std::vector<FakeContainer> containers) {
  std::lock_guard lock(impl_->mu);
  impl_->containers = std::move(containers);
}
void FakeDaemon::SetListBody(std::optional<std::string> body) {
  std::lock_guard lock(impl_->mu);
  impl_->list_body = std::move(body);
}
void FakeDaemon::SetApiVersion(std::optional<std::string> version) {
  std::lock_guard lock(impl_->mu);
  impl_->api_version = std::move(version);
}
void FakeDaemon::SetPingStatus(int head_status, int get_status) {
  std::lock_guard lock(impl_->mu);
  impl_->head_ping_status = head_status;
  impl_->get_ping_status = get_status;
}
void FakeDaemon::SetChunked(std::optional<bool> chunked) {
  std::lock_guard lock(impl_->mu);
  impl_->chunked = chunked;
}
// Read by Answer, so it applies to answers that start after this call.
void FakeDaemon::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}
void FakeDaemon::SetHung(bool hung) {
  std::lock_guard lock(impl_->mu);
  impl_->hung = hung;
}
void FakeDaemon::SetHook(std::function<std::optional<FakeReply>(const FakeRequest&)> hook) {
  std::lock_guard lock(impl_->mu);
  impl_->hook = std::move(hook);
}
void FakeDaemon::SetError(int status, std::string message) {
  std::lock_guard lock(impl_->mu);
  impl_->error_status = status;
  impl_->error_message = std::move(message);
}
// A copy of the requests since the last ClearRequests. Answer times stamped later do not appear in
// it.
std::vector<FakeRequest> FakeDaemon::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}
void FakeDaemon::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  // Advancing log_base keeps the indices that in-flight workers hold pointing past the cleared
  // requests.
  impl_->log_base += impl_->log.size();
  impl_->log.clear();
}
// Counts requests that are logged but whose Answer has not returned.
int FakeDaemon::InFlight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->in_flight;
}
int FakeDaemon::OpenConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open_connections;
}
// Counts every connection ever accepted; it is not reset by Down or Up.
int FakeDaemon::AcceptedConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

}  // namespace hullwatch::test_support
