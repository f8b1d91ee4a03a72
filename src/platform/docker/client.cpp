/*
 * Implements the Engine API client. New parses the address and loads TLS, and the constructor
 * fixes the scheme, authority and proxy once. Every GET first calls Version, which returns a
 * pinned or already negotiated version without locking, or else runs NegotiateOnce, where one
 * caller pings the daemon while the others wait. Target then builds the versioned, escaped path,
 * and Request turns it into a transport request. ToResponse maps the transport result to a
 * Response or to the Go-style error texts, which show the URL from ShownURL.
 */
#include "platform/docker/client.h"

#include <curl/curl.h>
#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/text/ascii.h"
#include "platform/text/errno_text.h"
#include "platform/text/go_format.h"
#include "platform/text/url.h"
#include "platform/text/status_text.h"

namespace hullwatch::platform::docker {
namespace {

// Go's method names in its URL errors: "Get", "Head".
std::string GoMethod(const std::string& method) {
  // Keeps the first character and lowers the rest: "HEAD" becomes "Head" and "GET" becomes "Get";
  // an empty method stays empty.
  std::string m = method;
  for (std::size_t i = 1; i < m.size(); ++i) {
    m[i] = text::ToLower(m[i]);
  }
  return m;
}

// Only '/' is escaped: "/var/run/docker.sock" becomes "%2Fvar%2Frun%2Fdocker.sock", so the socket
// path can stand where a host name would.
std::string UnixAuthority(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  // Linear scan in header order; the first case-insensitive match wins.
  for (const auto& [k, v] : headers) {
    if (text::EqualFold(k, name)) return v;
  }
  return "";
}

bool IsAPIVersion(std::string_view v) {
  const auto dot = v.find('.');
  if (dot == std::string_view::npos) return false;
  auto digits = [](std::string_view s) {
    // Each side must be 1 to 9 digits, so it always fits an unsigned long in CompareVersions.
    // "1.48" passes; "v1.48" and "1.48.0" fail (the second part "48.0" holds a dot).
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return text::IsDigit(c); });
  };
  return digits(v.substr(0, dot)) && digits(v.substr(dot + 1));
}

int CompareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    // Takes the next dotted part and advances s past it. A missing part, or one without leading
    // digits, counts as 0, so "1" equals "1.0" and "1.9" < "1.41" (9 < 41).
    auto next = [](std::string_view& s) {
      const auto dot = s.find('.');
      const std::string_view part = s.substr(0, dot);
      // With no dot left, s becomes empty, and the loop ends once both sides are used up.
      s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
      unsigned long v = 0;
      std::from_chars(part.data(), part.data() + part.size(), v);
      return v;
    };
    const unsigned long x = next(a);
    const unsigned long y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string DaemonMessage(const Response& response) {
  const std::string_view body = text::TrimSpace(response.body);
  // A body of {"message":"No such container: x"} yields just that message. JSON without a
  // non-empty "message" falls through to the whole trimmed body.
  if (!body.empty() && body.front() == '{') {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    std::string_view message;
    if (parser.parse(body.data(), body.size()).get(doc) == simdjson::SUCCESS &&
        doc["message"].get(message) == simdjson::SUCCESS && !message.empty()) {
      return std::string(message);
    }
  }
  if (!body.empty()) return std::string(body);
  const std::string_view reason = text::StatusText(static_cast<int>(response.status));
  // Only for an empty body: the status number, followed by its reason text when StatusText knows
  // one.
  return reason.empty() ? std::to_string(response.status)
                        : std::to_string(response.status) + " " + std::string(reason);
}

struct Client::Attempt {
  TransferResult result;
  std::string url;  // as shown in error texts
};

tl::expected<std::unique_ptr<Client>, Error> Client::FromEnv(const Getenv& getenv,
                                                             std::string user_agent) {
  // With no getenv given, the process environment is read; value_or("") below makes unset and
  // empty variables behave the same.
  const Getenv env = getenv ? getenv : [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  ClientOptions options;
  options.host = env("DOCKER_HOST").value_or("");
  options.api_version = env("DOCKER_API_VERSION").value_or("");
  options.cert_path = env("DOCKER_CERT_PATH").value_or("");
  options.proxy = ProxyEnvFrom(env);
  options.user_agent = std::move(user_agent);
  return New(std::move(options));
}

tl::expected<std::unique_ptr<Client>, Error> Client::New(ClientOptions options) {
  auto host = ParseHost(options.host);
  // A bad address or unreadable TLS material fails creation, so a Client always has a parsed host.
  if (!host) return tl::unexpected(host.error());
  std::optional<TlsMaterial> tls;
  if (!options.cert_path.empty()) {
    auto loaded = LoadTls(options.cert_path);
    if (!loaded) return tl::unexpected(loaded.error());
    tls = std::move(*loaded);
  }
  // One leading 'v' is dropped, so "v1.41" and "1.41" pin the same version, which Target prefixes
  // with "/v" again.
  if (options.api_version.starts_with('v')) options.api_version.erase(0, 1);
  return std::unique_ptr<Client>(new Client(std::move(options), std::move(*host), std::move(tls)));
}

namespace {
std::string ProxyFor(const ClientOptions& options, const Host& host, const std::string& scheme) {
  // Unix socket addresses never go through a proxy.
  if (host.proto != "tcp") return "";
  const HostPort hp = SplitHostPort(host.addr);
  return ChooseProxy(options.proxy, scheme, hp.host, hp.port);
}
}  // namespace

// The initialisers read earlier members (scheme_ reads tls_; proxy_ reads options_, host_ and
// scheme_), so they rely on the member order in the header. For unix sockets the authority is
// "localhost" because the connection itself goes through req.unix_socket.
Client::Client(ClientOptions options, Host host, std::optional<TlsMaterial> tls)
    : options_(std::move(options)),
      host_(std::move(host)),
      tls_(std::move(tls)),
      scheme_(tls_ ? "https" : "http"),
      authority_(host_.proto == "unix" ? "localhost" : host_.addr),
      proxy_(ProxyFor(options_, host_, scheme_)) {
  version_ = options_.api_version.empty() ? std::string(kDefaultVersion) : options_.api_version;
  // A pinned version is never negotiated.
  if (!options_.api_version.empty()) negotiated_.store(true, std::memory_order_release);
}

Client::~Client() = default;

TransferRequest Client::Request(const std::string& method,
                                const std::string& path_and_query) const {
  TransferRequest req;
  req.method = method;
  req.url = scheme_ + "://" + authority_ + path_and_query;
  if (host_.proto == "unix") req.unix_socket = host_.addr;
  req.proxy = proxy_;
  // Gzip is asked for only over tcp.
  req.accept_gzip = host_.proto != "unix";
  // Borrows tls_, which must outlive every transfer; this is why transport_ is declared last.
  req.tls = tls_ ? &*tls_ : nullptr;
  req.user_agent = options_.user_agent;
  return req;
}

std::string Client::ShownURL(const std::string& path_and_query) const {
  return host_.proto == "unix" ? scheme_ + "://" + UnixAuthority(host_.addr) + path_and_query
                               : scheme_ + "://" + authority_ + path_and_query;
}

Client::Attempt Client::Send(const std::string& method, const std::string& path_and_query,
                             std::stop_token cancel) {
  Attempt a;
  a.url = ShownURL(path_and_query);
  a.result = transport_.Perform(Request(method, path_and_query), std::move(cancel));
  return a;
}

std::string Client::Version(std::stop_token cancel) {
  // Fast path: after a successful negotiation or with a pinned version, version_ no longer
  // changes, so it is read without the lock.
  if (negotiated_.load(std::memory_order_acquire)) return version_;
  return NegotiateOnce(std::move(cancel));
}

std::string Client::NegotiateOnce(std::stop_token cancel) {
  std::unique_lock lock(negotiate_mu_);
  // Waiting for another request's ping may be cancelled as well.
  if (!negotiate_cv_.wait(lock, cancel, [&] { return !negotiating_; })) return version_;
  // Re-checked after waiting, because the ping that just ended may have succeeded.
  if (negotiated_.load(std::memory_order_acquire)) return version_;
  negotiating_ = true;
  const std::string current = version_;
  // The lock is released for the network round trips; negotiating_ keeps other callers waiting
  // meanwhile.
  lock.unlock();

  const std::string ping = EscapePath(JoinPath(host_.base_path, "/_ping"));
  Attempt a = Send("HEAD", ping, cancel);
  const bool reached = !a.result.cancelled && a.result.curl_code == 0;
  // A daemon that was reached but answered HEAD with neither 200 nor 500 gets a second try with
  // GET; a 500 is neither retried nor adopted.
  if (reached && a.result.status != 200 && a.result.status != 500) {
    a = Send("GET", ping, cancel);
  }
  std::optional<std::string> adopted;
  if (!a.result.cancelled && a.result.curl_code == 0 && a.result.status >= 200 &&
      a.result.status <= 399) {
    Response r{a.result.status, std::move(a.result.headers), {}};
    std::string daemon = r.Header("Api-Version");
    // Anything else would end up in every request path.
    if (!IsAPIVersion(daemon)) daemon = std::string(kFallbackVersion);
    // Takes the lower of the daemon's and the client's versions: daemon "1.50" with current "1.48"
    // gives "1.48", daemon "1.41" gives "1.41", and a missing header gives "1.24".
    adopted = CompareVersions(daemon, current) < 0 ? daemon : current;
  }

  lock.lock();
  // A failed ping leaves negotiated_ false, so the next request pings again.
  if (adopted) {
    version_ = *adopted;
    negotiated_.store(true, std::memory_order_release);
  }
  negotiating_ = false;
  const std::string version = version_;
  lock.unlock();
  // Notified after unlocking. Woken waiters either find negotiated_ set or, one at a time, run
  // their own ping.
  negotiate_cv_.notify_all();
  return version;
}

Error Client::TransportError(const std::string& method, const std::string& url,
                             const TransferResult& r) const {
  const bool unix_socket = host_.proto == "unix";
  const bool connect_failed = r.curl_code == CURLE_COULDNT_CONNECT;
  std::string detail = r.error;
  // A refused or failed connect with an OS error is described in Go's dial form, e.g. "dial unix
  // /var/run/docker.sock: connect: <errno text>".
  if (connect_failed && r.os_errno != 0) {
    detail = text::Sprintf("dial %s %s: connect: %s", unix_socket ? "unix" : "tcp", host_.addr,
                           text::ErrnoText(r.os_errno));
  }
  const std::string cause = text::Sprintf("%s %q: %s", GoMethod(method), url, detail);
  // EACCES or EPERM on connect gives the permission-denied text; it is checked before the generic
  // "Cannot connect" case.
  if (connect_failed && (r.os_errno == EACCES || r.os_errno == EPERM)) {
    return Error(text::Sprintf(
        "permission denied while trying to connect to the Docker daemon socket at %s: %s",
        text::Redacted(host_.raw), cause));
  }
  // "Cannot connect" covers any failed unix connect, a refused or timed-out tcp connect, and a
  // transfer timeout; every other transport failure becomes "error during connect: <cause>".
  if ((connect_failed && (unix_socket || r.os_errno == ECONNREFUSED || r.os_errno == ETIMEDOUT)) ||
      r.curl_code == CURLE_OPERATION_TIMEDOUT) {
    return Error(
        text::Sprintf("Cannot connect to the Docker daemon at %s. Is the docker daemon "
                      "running?",
                      text::Redacted(host_.raw)));
  }
  return Error("error during connect: " + cause);
}

tl::expected<Response, Error> Client::ToResponse(const std::string& url,
                                                 TransferResult result) const {
  // Cancellation is checked first, so a cancelled transfer always reads "context canceled"
  // whatever curl code it ended with.
  if (result.cancelled) {
    return tl::unexpected(Error(text::Sprintf("Get %q: context canceled", url)));
  }
  if (result.curl_code != 0) return tl::unexpected(TransportError("GET", url, result));
  Response r{result.status, std::move(result.headers), std::move(result.body)};
  if (r.status < 200 || r.status > 399) {
    return tl::unexpected(Error("Error response from daemon: " + DaemonMessage(r)));
  }
  return r;
}

std::string Client::Target(std::string_view path, const Query& query, std::stop_token cancel) {
  // May block on negotiation. For example, base "/a", version "1.48", path "/containers/json" and
  // query {all:1} give "/a/v1.48/containers/json?all=1".
  const std::string version = Version(std::move(cancel));
  std::string target = EscapePath(JoinPath(host_.base_path, "/v" + version + std::string(path)));
  if (!query.empty()) target += "?" + EncodeQuery(query);
  return target;
}

void Client::GetAsync(std::string_view path, const Query& query, std::stop_token cancel,
                      std::size_t max_body, ResponseCallback done) {
  // Target, including any ping, runs on the calling thread; only the GET itself is handed to the
  // transport.
  const std::string target = Target(path, query, cancel);
  TransferRequest req = Request("GET", target);
  req.max_body = max_body;
  // The transport ends before the members the completion reads (it is the last member).
  transport_.Submit(req, std::move(cancel),
                    [this, url = ShownURL(target), done = std::move(done)](TransferResult r) {
                      done(ToResponse(url, std::move(r)));
                    });
}

tl::expected<Response, Error> Client::Get(std::string_view path, const Query& query,
                                          std::stop_token cancel, std::size_t max_body) {
  const std::string target = Target(path, query, cancel);
  TransferRequest req = Request("GET", target);
  req.max_body = max_body;
  // Blocks until the transfer ends or is cancelled.
  return ToResponse(ShownURL(target), transport_.Perform(req, std::move(cancel)));
}

}  // namespace hullwatch::platform::docker
