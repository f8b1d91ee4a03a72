#include "platform/docker/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fake_daemon.h"

namespace hullwatch::platform::docker {
namespace {

using test_support::FakeContainer;
using test_support::FakeDaemon;
using test_support::FakeDaemonOptions;
using test_support::FakeReply;
using test_support::FakeRequest;
using namespace std::chrono_literals;

FakeDaemonOptions NoFixtures() {
  FakeDaemonOptions options;
  options.fixtures = false;
  return options;
}

using Env = std::map<std::string, std::string>;

std::unique_ptr<Client> MakeClient(const Env& env) {
  auto client = Client::FromEnv([env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  if (!client) ADD_FAILURE() << client.error().Text();
  return client ? std::move(*client) : nullptr;
}

std::vector<std::string> Lines(const std::vector<FakeRequest>& log) {
  std::vector<std::string> out;
  for (const auto& r : log)
    out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
  return out;
}

const Query kAll = {{"all", "1"}};

// How error texts show a request over a unix socket.
std::string UnixUrl(const std::string& socket_path) {
  std::string out = "http://";
  for (char c : socket_path) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// Waits (bounded) for a condition the test cannot otherwise observe.
template <class F>
bool Eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

TEST(Negotiation, VersionFromThePing) {
  struct Case {
    const char* name;
    std::optional<std::string> api_version;
    std::string want;
  };
  const Case cases[] = {
      {"older daemon is adopted", "1.43", "/v1.43/containers/json"},
      {"newer daemon keeps ours", "1.50", "/v1.48/containers/json"},
      {"equal", "1.48", "/v1.48/containers/json"},
      {"compared as numbers", "1.9", "/v1.9/containers/json"},
      {"empty header is 1.24", "", "/v1.24/containers/json"},
      {"missing header is 1.24", std::nullopt, "/v1.24/containers/json"},
      // Only digits, a point and digits may reach a request path.
      {"path segments are not a version", "0.1/../../evil?x=", "/v1.24/containers/json"},
      {"trailing letters", "1.43abc", "/v1.24/containers/json"},
      {"no minor", "1", "/v1.24/containers/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon;
    daemon.SetApiVersion(c.api_version);
    auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Get("/containers/json", kAll, {}).has_value());
    ASSERT_TRUE(client->Get("/containers/json", kAll, {}).has_value());
    // One ping, then never again.
    EXPECT_EQ(Lines(daemon.Requests()),
              (std::vector<std::string>{"HEAD /_ping", "GET " + c.want + "?all=1",
                                        "GET " + c.want + "?all=1"}));
  }
}

TEST(Negotiation, PinnedVersionSendsNoPing) {
  FakeDaemon daemon;
  daemon.SetApiVersion("1.43");
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}, {"DOCKER_API_VERSION", "v1.41"}});
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Get("/containers/json", kAll, {}).has_value());
  EXPECT_EQ(Lines(daemon.Requests()), std::vector<std::string>{"GET /v1.41/containers/json?all=1"});
}

TEST(Negotiation, HeadThenGetAndRetryAfterFailure) {
  struct Case {
    int head, get;
    std::vector<std::string> first;   // requests of the first call
    std::vector<std::string> second;  // and of the second
  };
  const Case cases[] = {
      // HEAD answered 200 or 500 counts; other statuses are retried with GET.
      {200, 404, {"HEAD /_ping", "GET /v1.41/x"}, {"GET /v1.41/x"}},
      {404, 200, {"HEAD /_ping", "GET /_ping", "GET /v1.41/x"}, {"GET /v1.41/x"}},
      {405, 302, {"HEAD /_ping", "GET /_ping", "GET /v1.41/x"}, {"GET /v1.41/x"}},
      // A 500 ping has failed: the request goes ahead with our version, the next one pings again.
      {500, 200, {"HEAD /_ping", "GET /v1.48/x"}, {"HEAD /_ping", "GET /v1.48/x"}},
      {404,
       503,
       {"HEAD /_ping", "GET /_ping", "GET /v1.48/x"},
       {"HEAD /_ping", "GET /_ping", "GET /v1.48/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.head) + "/" + std::to_string(c.get));
    FakeDaemon daemon;
    daemon.SetPingStatus(c.head, c.get);
    auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
    ASSERT_TRUE(client);
    (void)client->Get("/x", {}, {});
    EXPECT_EQ(Lines(daemon.Requests()), c.first);
    daemon.ClearRequests();
    (void)client->Get("/x", {}, {});
    EXPECT_EQ(Lines(daemon.Requests()), c.second);
  }
}

TEST(Negotiation, DaemonDownThenUp) {
  FakeDaemon daemon;
  daemon.SetApiVersion("1.43");
  daemon.Down();
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
  ASSERT_TRUE(client);
  auto first = client->Get("/containers/json", kAll, {});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Text(), "Cannot connect to the Docker daemon at " + daemon.UnixHost() +
                                      ". Is the docker daemon running?");
  daemon.Up();
  auto second = client->Get("/containers/json", kAll, {});
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(Lines(daemon.Requests()),
            (std::vector<std::string>{"HEAD /_ping", "GET /v1.43/containers/json?all=1"}));
}

TEST(Negotiation, TcpBasePathIsKeptForThePingToo) {
  FakeDaemon daemon;
  auto client = MakeClient({{"DOCKER_HOST", daemon.TcpHost() + "/base/"}});
  ASSERT_TRUE(client);
  auto r = client->Get("/containers/json", kAll, {});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(
      Lines(daemon.Requests()),
      (std::vector<std::string>{"HEAD /base/_ping", "GET /base/v1.41/containers/json?all=1"}));
}

TEST(Requests, AnswersAndBodies) {
  FakeDaemon daemon;
  daemon.SetContainers(FakeDaemon::MakeContainers(40));
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
  ASSERT_TRUE(client);
  std::string reference;
  for (std::optional<bool> chunked : {std::optional<bool>(false), std::optional<bool>(true)}) {
    SCOPED_TRACE(*chunked ? "chunked" : "content-length");
    daemon.SetChunked(chunked);
    auto r = client->Get("/containers/json", kAll, {});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("api-version"), "1.41");
    EXPECT_EQ(r->Header("Transfer-Encoding"), *chunked ? "chunked" : "");
    EXPECT_GT(r->body.size(), 40u * 500);
    if (reference.empty()) reference = r->body;
    EXPECT_EQ(r->body, reference);
  }
}

FakeReply Reply(int status, std::string body, std::string content_type = "application/json") {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

TEST(Requests, DaemonErrorTexts) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string error;
  };
  const Case cases[] = {
      {"JSON message", Reply(404, "{\"message\":\"No such container: x\"}\n"),
       "Error response from daemon: No such container: x"},
      {"too new",
       Reply(400, test_support::ReadFixtureBody("docker-containers-json-toonew-400.http")),
       "Error response from daemon: client version 1.43 is too new. Maximum supported API "
       "version is 1.41"},
      {"plain text is trimmed", Reply(502, "  bad gateway\n", "text/plain"),
       "Error response from daemon: bad gateway"},
      {"JSON without a message", Reply(500, "{\"error\":\"x\"}"),
       "Error response from daemon: {\"error\":\"x\"}"},
      {"empty body", Reply(404, ""), "Error response from daemon: 404 Not Found"},
      {"odd status", Reply(499, ""), "Error response from daemon: 499"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon;
    const FakeReply reply = c.reply;
    daemon.SetHook([reply](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.path.ends_with("/_ping")) return std::nullopt;
      return reply;
    });
    auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
    ASSERT_TRUE(client);
    auto r = client->Get("/containers/x/stats", {{"stream", "0"}}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

// A port on which nothing listens.
uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(Requests, UnreachableDaemonTexts) {
  FakeDaemon daemon;  // only for its temp folder
  const std::string missing = "unix://" + daemon.Dir() + "/missing.sock";
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(ClosedPort());
  for (const std::string& host : {missing, refused}) {
    SCOPED_TRACE(host);
    auto client = MakeClient({{"DOCKER_HOST", host}});
    ASSERT_TRUE(client);
    auto r = client->Get("/containers/json", kAll, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(),
              "Cannot connect to the Docker daemon at " + host + ". Is the docker daemon running?");
  }
}

// A server that answers every connection with something that is not HTTP.
class GarbageServer {
 public:
  GarbageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)!::recv(c, buf, sizeof buf, 0);
        (void)!::send(c, "SSH-2.0-nope\r\n\r\n", 16, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~GarbageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
  std::thread thread_;
};

TEST(Requests, OtherTransportFailuresAreErrorsDuringConnect) {
  GarbageServer server;
  const std::string host = "tcp://127.0.0.1:" + std::to_string(server.port());
  auto client = MakeClient({{"DOCKER_HOST", host}, {"DOCKER_API_VERSION", "1.41"}});
  ASSERT_TRUE(client);
  auto r = client->Get("/containers/json", kAll, {});
  ASSERT_FALSE(r.has_value());
  const std::string prefix =
      "error during connect: Get \"http://127.0.0.1:" + std::to_string(server.port()) +
      "/v1.41/containers/json?all=1\": ";
  EXPECT_EQ(r.error().Text().substr(0, prefix.size()), prefix) << r.error().Text();
  EXPECT_GT(r.error().Text().size(), prefix.size());
}

// Holds every answer of `daemon` until `n` requests have arrived (or 30 s have passed, when the
// client sent them one after another), so the log shows whether they overlapped however slow the
// machine is.
void HoldAnswersUntil(FakeDaemon& daemon, int n, std::optional<FakeReply> reply = std::nullopt) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto gate = std::make_shared<Gate>();
  daemon.SetHook([gate, n, reply](const FakeRequest&) -> std::optional<FakeReply> {
    std::unique_lock lock(gate->mu);
    ++gate->arrived;
    gate->cv.notify_all();
    gate->cv.wait_for(lock, 30s, [&] { return gate->arrived >= n; });
    return reply;
  });
}

// Every request reached the daemon before the first answer left: all were in flight together.
void ExpectAllInFlight(const std::vector<FakeRequest>& log) {
  ASSERT_FALSE(log.empty());
  auto last_received = log[0].received;
  auto first_answered = log[0].answered;
  for (const auto& r : log) {
    last_received = std::max(last_received, r.received);
    first_answered = std::min(first_answered, r.answered);
  }
  EXPECT_LT(last_received, first_answered);
}

TEST(Requests, ManyInFlightTogether) {
  for (const int calls_in_flight : {32, 256}) {
    SCOPED_TRACE(calls_in_flight);
    FakeDaemon daemon;
    daemon.SetContainers(FakeDaemon::MakeContainers(calls_in_flight));
    auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Get("/containers/json", kAll, {}).has_value());  // negotiated once
    daemon.ClearRequests();
    HoldAnswersUntil(daemon, calls_in_flight);
    std::vector<std::future<tl::expected<Response, Error>>> calls;
    for (const auto& c : FakeDaemon::MakeContainers(calls_in_flight)) {
      calls.push_back(std::async(std::launch::async, [&client, id = c.id] {
        return client->Get("/containers/" + id + "/stats", {{"stream", "0"}}, {});
      }));
    }
    for (auto& f : calls) {
      auto r = f.get();
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_FALSE(r->body.empty());
    }
    daemon.SetHook(nullptr);
    const auto log = daemon.Requests();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(calls_in_flight));
    ExpectAllInFlight(log);
    // Afterwards at most 6 idle connections stay open.
    EXPECT_TRUE(Eventually([&] { return daemon.OpenConnections() <= 6; }))
        << daemon.OpenConnections() << " connections still open";
  }
}

// Requests submitted from one thread are all in flight together, and every completion runs on
// the transport's one thread: nothing waits per request.
TEST(Requests, AsynchronousRequestsShareOneThread) {
  constexpr int kCalls = 300;
  FakeDaemon daemon(NoFixtures());
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Get("/containers/json", kAll, {}).has_value());  // negotiated once
  daemon.ClearRequests();
  HoldAnswersUntil(daemon, kCalls, Reply(200, "{}"));
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::thread::id> completion_threads;
  int done = 0, ok = 0;
  for (int i = 0; i < kCalls; ++i) {
    client->GetAsync("/containers/x" + std::to_string(i) + "/stats", {{"stream", "0"}}, {},
                     kMaxBodyBytes, [&](tl::expected<Response, Error> r) {
                       std::lock_guard lock(mu);
                       completion_threads.insert(std::this_thread::get_id());
                       ok += r.has_value() ? 1 : 0;
                       ++done;
                       cv.notify_all();
                     });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return done == kCalls; }));
  }
  daemon.SetHook(nullptr);
  EXPECT_EQ(ok, kCalls);
  EXPECT_EQ(completion_threads.size(), 1u);
  EXPECT_EQ(completion_threads.count(std::this_thread::get_id()), 0u);
  const auto log = daemon.Requests();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kCalls));
  ExpectAllInFlight(log);
}

TEST(Requests, BodyOverTheRequestsLimitIsRefused) {
  FakeDaemon daemon(NoFixtures());
  const std::string two_mib(2u << 20, ' ');
  daemon.SetHook([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.path.ends_with("/_ping")) return std::nullopt;
    return Reply(200, "{}" + two_mib);
  });
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
  ASSERT_TRUE(client);
  auto small = client->Get("/containers/x/stats", {}, {}, 1u << 20);
  ASSERT_FALSE(small.has_value());
  EXPECT_NE(small.error().Text().find("response body too large"), std::string::npos)
      << small.error().Text();
  auto large = client->Get("/containers/json", kAll, {});
  ASSERT_TRUE(large.has_value()) << large.error().Text();
  EXPECT_EQ(large->body.size(), two_mib.size() + 2);
}

TEST(Requests, ConnectionsAreReused) {
  FakeDaemon daemon;
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
  ASSERT_TRUE(client);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client->Get("/containers/json", kAll, {}).has_value());
  EXPECT_EQ(daemon.AcceptedConnections(), 1);
}

TEST(Cancellation, HungRequestIsAbandonedAndItsConnectionClosed) {
  FakeDaemon daemon;
  daemon.SetHung(true);
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}, {"DOCKER_API_VERSION", "1.41"}});
  ASSERT_TRUE(client);
  std::stop_source stop;
  auto call = std::async(std::launch::async,
                         [&] { return client->Get("/containers/json", kAll, stop.get_token()); });
  ASSERT_TRUE(Eventually([&] { return daemon.InFlight() == 1; }));
  EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout);  // it is really hung
  stop.request_stop();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  auto r = call.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "Get \"" + UnixUrl(daemon.SocketPath()) +
                                  "/v1.41/containers/json?all=1\": context canceled");
  // The daemon sees the connection go away.
  EXPECT_TRUE(Eventually([&] { return daemon.OpenConnections() == 0; }));
}

TEST(Cancellation, WaitingForAnotherRequestsPingIsCancellable) {
  FakeDaemon daemon;
  daemon.SetHung(true);
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}});
  ASSERT_TRUE(client);
  std::stop_source first_stop, second_stop;
  auto first = std::async(std::launch::async, [&] {
    return client->Get("/containers/json", kAll, first_stop.get_token());
  });
  ASSERT_TRUE(Eventually([&] { return daemon.InFlight() == 1; }));  // its ping hangs
  auto second = std::async(std::launch::async, [&] {
    return client->Get("/containers/json", kAll, second_stop.get_token());
  });
  second_stop.request_stop();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(second.get().has_value());
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  first_stop.request_stop();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(first.get().has_value());
}

TEST(Cancellation, AlreadyCancelledSendsNothing) {
  FakeDaemon daemon;
  auto client = MakeClient({{"DOCKER_HOST", daemon.UnixHost()}, {"DOCKER_API_VERSION", "1.41"}});
  ASSERT_TRUE(client);
  std::stop_source stop;
  stop.request_stop();
  auto r = client->Get("/containers/json", kAll, stop.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "Get \"" + UnixUrl(daemon.SocketPath()) +
                                  "/v1.41/containers/json?all=1\": context canceled");
  EXPECT_TRUE(daemon.Requests().empty());
}

TEST(Proxy, TcpRequestsGoThroughTheProxyUnixOnesNever) {
  FakeDaemon proxy;  // answers absolute-form requests as a forwarding proxy would
  auto tcp = MakeClient({{"DOCKER_HOST", "tcp://docker.test:2375"},
                         {"DOCKER_API_VERSION", "1.41"},
                         {"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.Port())}});
  ASSERT_TRUE(tcp);
  auto r = tcp->Get("/containers/json", kAll, {});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].path, "http://docker.test:2375/v1.41/containers/json");
  EXPECT_EQ(proxy.Requests()[0].Header("Accept-Encoding"), "gzip");

  proxy.ClearRequests();
  auto unix_client = MakeClient({{"DOCKER_HOST", proxy.UnixHost()},
                                 {"DOCKER_API_VERSION", "1.41"},
                                 {"HTTP_PROXY", "127.0.0.1:1"},
                                 {"http_proxy", "127.0.0.1:1"}});
  ASSERT_TRUE(unix_client);
  ASSERT_TRUE(unix_client->Get("/containers/json", kAll, {}).has_value());
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_TRUE(proxy.Requests()[0].unix_socket);
  EXPECT_EQ(proxy.Requests()[0].path, "/v1.41/containers/json");
  EXPECT_EQ(proxy.Requests()[0].Header("Accept-Encoding"), "");  // no compression on a socket
}

TEST(Proxy, ProxyVariablesReachTheClientOnlyThroughItsEnvironment) {
  // libcurl would read http_proxy from the process itself; the client must decide alone.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  FakeDaemon daemon;
  auto client = MakeClient({{"DOCKER_HOST", daemon.TcpHost()}, {"DOCKER_API_VERSION", "1.41"}});
  ASSERT_TRUE(client);
  auto r = client->Get("/containers/json", kAll, {});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(daemon.Requests().at(0).path, "/v1.41/containers/json");
}

}  // namespace
}  // namespace hullwatch::platform::docker
