// The server over real sockets on 127.0.0.1, with a raw client so that every byte is visible.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"
#include "server_fixture.h"

namespace hullwatch::platform::http {
namespace {

using namespace std::chrono_literals;
using namespace http_test;

// Serves one inline and one blocking route over a single connection, then pipelined requests, so
// both dispatch paths must leave the connection ready for the next request.
TEST_F(ServerTest, KeepAliveServesRequestsOnOneConnection) {
  ServeMux mux;
  mux.Handle("/a", [](ResponseWriter& w, const Request& r) { Text(w, "a:" + r.raw_query); });
  mux.Handle("/b", [](ResponseWriter& w, const Request&) { Text(w, "bee"); }, {.blocking = true});
  Client c(Start(std::move(mux)));
  ASSERT_TRUE(c.connected());
  struct Case {
    std::string path, want;
  } cases[] = {{"/a?x=1", "a:x=1"}, {"/b", "bee"}, {"/a", "a:"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    c.Send(Get(k.path));
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, k.want);
    // Content-Length must equal the body actually read, 5 for "a:x=1", so a client on the kept
    // connection knows where the next answer starts.
    EXPECT_EQ(r.fields["content-length"], std::to_string(r.body.size()));
    // The fixed-width HTTP date format is 29 characters long, so " GMT" sits at offsets 25 to 28.
    ASSERT_EQ(r.fields["date"].size(), 29u) << r.fields["date"];
    EXPECT_EQ(r.fields["date"].substr(25), " GMT");
    // An HTTP/1.1 answer that keeps the connection open carries no Connection field at all.
    EXPECT_EQ(r.fields.count("connection"), 0u);
  }
  // Pipelined requests are answered in order.
  c.Send(Get("/a?1") + Get("/b") + Get("/a?3"));
  // All three requests went out in one send; the answers must come back in request order even
  // though the middle one goes to a blocking route.
  EXPECT_EQ(c.Read().body, "a:1");
  EXPECT_EQ(c.Read().body, "bee");
  EXPECT_EQ(c.Read().body, "a:3");
}

TEST_F(ServerTest, ConnectionEndsWhenTheClientAsks) {
  ServeMux mux;
  mux.Handle("/", [](ResponseWriter& w, const Request&) { Text(w, "x"); });
  uint16_t port = Start(std::move(mux));
  struct Case {
    std::string request;
    std::string want_connection;  // "" for none
    bool closes;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", "close", true},
      {"GET / HTTP/1.0\r\n\r\n", "", true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(port);
    client.Send(c.request);
    Response r = client.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, "x");
    // The status line repeats the request's version: its first 8 bytes are "HTTP/1.0" for both
    // HTTP/1.0 cases and "HTTP/1.1" for the first.
    EXPECT_EQ(r.head.substr(0, 8),
              c.request.find("HTTP/1.0") != std::string::npos ? "HTTP/1.0" : "HTTP/1.1");
    // A missing field compares as "", so the plain HTTP/1.0 case expects no Connection field even
    // though the server still closes.
    EXPECT_EQ(r.fields.count("connection") ? r.fields["connection"] : "", c.want_connection);
    if (c.closes) {
      EXPECT_TRUE(client.ClosedByServer());
    } else {
      // Only the keep-alive case gets here; a second HTTP/1.0 request on the same socket shows the
      // connection outlived the first answer.
      client.Send("GET / HTTP/1.0\r\n\r\n");
      EXPECT_EQ(client.Read().body, "x");
    }
  }
}

TEST_F(ServerTest, HeadGetsTheHeadersOfGetWithoutBody) {
  ServeMux mux;
  mux.Handle("/", [](ResponseWriter& w, const Request&) { Text(w, "<html>page</html>"); });
  // The blocking route answers 100000 bytes, so HEAD is also checked on a large answer.
  mux.Handle("/slow", [](ResponseWriter& w, const Request&) { Text(w, std::string(100000, 's')); },
             {.blocking = true});
  Client c(Start(std::move(mux)));
  for (const char* path : {"/", "/slow"}) {
    SCOPED_TRACE(path);
    c.Send(Get(path));
    Response get = c.Read();
    c.Send(std::string("HEAD ") + path + " HTTP/1.1\r\nHost: t\r\n\r\n");
    Response head = c.Read(true);
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.fields["content-type"], get.fields["content-type"]);
    // HEAD must report the length the GET body had, 17 for "<html>page</html>", while sending none
    // of its bytes.
    EXPECT_EQ(head.fields["content-length"], std::to_string(get.body.size()));
  }
  // Had HEAD leaked a body, this answer would start with its bytes.
  c.Send(Get("/"));
  Response after = c.Read();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "<html>page</html>");
}

TEST_F(ServerTest, NotFoundAndRedirectAnswersAreExact) {
  ServeMux mux;
  mux.Handle("/metrics", [](ResponseWriter& w, const Request&) { Text(w, "m"); });
  Client c(Start(std::move(mux)));
  c.Send(Get("/nothing"));
  Response r = c.Read();
  ASSERT_TRUE(r.ok);
  std::string date = r.fields["date"];
  // The 404 head is compared byte for byte, field order included; only the Date value is taken
  // from the answer itself.
  EXPECT_EQ(r.head,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nDate: " +
                date + "\r\nContent-Length: 19");
  // 19 bytes: the 18 characters of "404 page not found" plus the newline, matching the
  // Content-Length above.
  EXPECT_EQ(r.body, "404 page not found\n");

  // "%2e%2e" decodes to "..", so "/x/../" and the doubled slash clean to "/metrics"; the redirect
  // keeps the query in its raw escaped form.
  c.Send(Get("/x/%2e%2e//metrics?a=%20"));
  r = c.Read();
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.fields["location"], "/metrics?a=%20");
  EXPECT_EQ(r.fields["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<a href=\"/metrics?a=%20\">Moved Permanently</a>.\n\n");
}

TEST_F(ServerTest, UnreadableRequestsGetABareAnswerAndTheConnectionCloses) {
  ServeMux mux;
  mux.Handle("/", [](ResponseWriter& w, const Request&) { Text(w, "x"); });
  uint16_t port = Start(std::move(mux));
  // Each bare answer repeats its status text as the body and says Connection: close, with no Date
  // or Content-Length.
  auto bare = [](std::string text) {
    return "HTTP/1.1 " + text +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text;
  };
  struct Case {
    std::string name;
    std::string request;
    std::string want;
  } cases[] = {
      {"garbage line", "GARBAGE\r\n\r\n", bare("400 Bad Request")},
      {"binary", std::string("\x00\x01\x02\xff\r\n\r\n", 8), bare("400 Bad Request")},
      {"bad target", "GET nopath HTTP/1.1\r\nHost: t\r\n\r\n", bare("400 Bad Request")},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", bare("400 Bad Request")},
      {"bad header line", "GET / HTTP/1.1\r\nHost: t\r\nNo colon here\r\n\r\n",
       bare("400 Bad Request")},
      {"bad chunk", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       bare("400 Bad Request")},
      {"no host", "GET / HTTP/1.1\r\n\r\n", bare("400 Bad Request: missing required Host header")},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       bare("400 Bad Request: too many Host headers")},
      {"version", "GET / HTTP/2.0\r\nHost: t\r\n\r\n",
       bare("505 HTTP Version Not Supported: unsupported protocol version")},
      {"huge header", Get("/", "X-Big: " + std::string(1100000, 'a') + "\r\n"),
       bare("431 Request Header Fields Too Large")},
      {"huge body", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 999999999999\r\n\r\n",
       bare("413 Request Entity Too Large")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    client.Send(c.request);
    // Everything the client reads must equal the bare answer, so nothing may follow it on the
    // connection.
    EXPECT_EQ(client.ReadAll(), c.want);
  }
  // The server lives on.
  Client after(port);
  after.Send(Get("/"));
  EXPECT_EQ(after.Read().body, "x");
}

TEST_F(ServerTest, RequestBodyIsReadBeforeTheHandler) {
  ServeMux mux;
  auto echo = [](ResponseWriter& w, const Request& r) {
    Text(w, r.method + " " + std::to_string(r.body.size()) + " " + r.body.substr(0, 5));
  };
  mux.Handle("/inline", echo);
  // The same echo runs inline and on a blocking route, so both paths must hand the handler a fully
  // read body.
  mux.Handle("/blocking", echo, {.blocking = true});
  Client c(Start(std::move(mux)));
  struct Case {
    std::string name;
    std::string request;
    bool expects_continue;
    std::string want;
  } cases[] = {
      {"length", "POST /inline HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello", false,
       "POST 5 hello"},
      {"chunked",
       "PUT /blocking HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       false, "PUT 5 abcde"},
      {"continue",
       "POST /blocking HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
       true, "POST 3 xyz"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.Send(k.request);
    // With Expect: 100-continue the client holds the body back until the interim 100 answer
    // arrives; only then are the 3 bytes sent.
    if (k.expects_continue) {
      Response interim = c.Read();
      EXPECT_EQ(interim.status, 100);
      c.Send("xyz");
    }
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    // The chunked case counts 5 bytes from its chunks of 3 and 2; the closing 0 chunk adds
    // nothing.
    EXPECT_EQ(r.body, k.want);
  }
}

TEST_F(ServerTest, ThrowingHandlerGives500AndServingGoesOn) {
  ServeMux mux;
  // The handler sets a JSON type and status 200 before throwing; the client must still get a 500
  // in text/plain, so neither had reached the socket.
  auto thrower = [](ResponseWriter& w, const Request&) {
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    throw std::runtime_error("boom");
  };
  mux.Handle("/inline", thrower);
  mux.Handle("/blocking", thrower, {.blocking = true});
  // 42 is not a three-digit status, and the server answers it with the same 500.
  mux.Handle("/badcode", [](ResponseWriter& w, const Request&) { w.WriteHeader(42); });
  mux.Handle("/ok", [](ResponseWriter& w, const Request&) { Text(w, "ok"); });
  uint16_t port = Start(std::move(mux));
  Client c(port);
  for (const char* path : {"/inline", "/blocking", "/badcode"}) {
    SCOPED_TRACE(path);
    c.Send(Get(path));
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.fields["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "Internal Server Error\n");
  }
  // The same connection is reused after every 500, so a failing handler does not end the
  // connection.
  c.Send(Get("/ok"));
  EXPECT_EQ(c.Read().body, "ok");
}

TEST_F(ServerTest, HungBlockingHandlerDelaysNoOtherRequest) {
  auto release = std::make_shared<Event>();
  auto entered = std::make_shared<Event>();
  ServeMux mux;
  mux.Handle("/hang",
             [release, entered](ResponseWriter& w, const Request&) {
               entered->Set();
               release->Wait();
               Text(w, "late");
             },
             {.blocking = true});
  // /other is blocking like /hang, so it must run while the held handler still occupies its own
  // thread.
  mux.Handle("/other", [](ResponseWriter& w, const Request&) { Text(w, "other"); },
             {.blocking = true});
  mux.Handle("/fast", [](ResponseWriter& w, const Request&) { Text(w, "fast"); });
  uint16_t port = Start(std::move(mux));

  Client hung(port);
  hung.Send(Get("/hang"));
  // Waiting for entered makes sure /hang is really running before the other requests go out.
  ASSERT_TRUE(entered->WaitFor(10s));
  // Both answers arrive while /hang is still held; the client's 10 s limit would fail them.
  Client second(port);
  second.Send(Get("/fast"));
  EXPECT_EQ(second.Read().body, "fast");
  second.Send(Get("/other"));
  EXPECT_EQ(second.Read().body, "other");
  Client third(port);
  // A second /hang enters the same handler while the first still waits; setting the shared event
  // lets both answer.
  third.Send(Get("/hang"));
  release->Set();
  EXPECT_EQ(hung.Read().body, "late");
  EXPECT_EQ(third.Read().body, "late");
}

TEST_F(ServerTest, DoneFiresWhenTheClientGoesAway) {
  auto entered = std::make_shared<Event>();
  auto noticed = std::make_shared<Event>();
  auto write_failed = std::make_shared<std::atomic<bool>>(false);
  ServeMux mux;
  mux.Handle("/wait",
             [=](ResponseWriter& w, const Request& r) {
               entered->Set();
               Event stopped;
               // r.done is a stop token; this callback sets the local event when the server
               // signals that the client went away.
               std::stop_callback on_stop(r.done, [&] { stopped.Set(); });
               // If no stop comes within 20 s the handler returns without setting noticed, and the
               // assertion below fails.
               if (!stopped.WaitFor(20s)) return;
               noticed->Set();
               *write_failed = !w.Write("too late").has_value();
             },
             {.blocking = true});
  uint16_t port = Start(std::move(mux));
  Client c(port);
  c.Send(Get("/wait"));
  ASSERT_TRUE(entered->WaitFor(10s));
  // Closing the socket while the handler waits is what must trigger the stop on r.done.
  c.Close();
  ASSERT_TRUE(noticed->WaitFor(10s));
  // The handler's write after the client left fails; Shutdown then has nothing to wait for.
  EXPECT_TRUE(Stop(10s).has_value());
  EXPECT_TRUE(last_shutdown_.has_value());
  EXPECT_TRUE(*write_failed);
}

TEST_F(ServerTest, ShutdownClosesIdleConnectionsAndEndsServing) {
  ServeMux mux;
  mux.Handle("/", [](ResponseWriter& w, const Request&) { Text(w, "x"); });
  uint16_t port = Start(std::move(mux));
  Client used(port);
  used.Send(Get("/"));
  ASSERT_EQ(used.Read().body, "x");
  Client fresh(port);  // connected, never sent a byte
  ASSERT_TRUE(fresh.connected());
  // A 30 s grace that is not used up: the idle connections are not waited for.
  auto served = Stop(30s);
  EXPECT_TRUE(last_shutdown_.has_value()) << last_shutdown_.error().Text();
  EXPECT_TRUE(served.has_value());
  EXPECT_TRUE(used.ClosedByServer());
  EXPECT_TRUE(fresh.ClosedByServer());
  // Once stopped the listener is gone, so a new connection is refused.
  Client refused(port);
  EXPECT_FALSE(refused.connected());
}

TEST_F(ServerTest, ShutdownWaitsForAnActiveRequestToFinish) {
  auto entered = std::make_shared<Event>();
  auto release = std::make_shared<Event>();
  ServeMux mux;
  mux.Handle("/work",
             [=](ResponseWriter& w, const Request&) {
               entered->Set();
               release->Wait();
               Text(w, "done");
             },
             {.blocking = true});
  uint16_t port = Start(std::move(mux));
  Client c(port);
  c.Send(Get("/work"));
  ASSERT_TRUE(entered->WaitFor(10s));
  // Released once the stop has begun, seen as the listener refusing new connections.
  std::thread releaser([&] {
    auto until = std::chrono::steady_clock::now() + 10s;
    // Each iteration opens and drops a throwaway connection; the first refusal shows the listener
    // has closed.
    while (std::chrono::steady_clock::now() < until && Client(port).connected()) {
      std::this_thread::sleep_for(1ms);
    }
    release->Set();
  });
  // Stop runs on this thread while the handler is held, so it can only return after the releaser
  // lets the handler finish.
  auto served = Stop(30s);
  releaser.join();
  EXPECT_TRUE(last_shutdown_.has_value());
  EXPECT_TRUE(served.has_value());
  Response r = c.Read();
  EXPECT_EQ(r.body, "done");
  // Stopping turns the answer into the connection's last, marked Connection: close.
  EXPECT_EQ(r.fields["connection"], "close");
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(ServerTest, ShutdownWithAStuckHandlerEndsAtTheDeadline) {
  auto entered = std::make_shared<Event>();
  auto release = std::make_shared<Event>();
  auto finished = std::make_shared<Event>();
  ServeMux mux;
  mux.Handle("/stuck",
             [=](ResponseWriter& w, const Request&) {
               entered->Set();
               release->Wait();  // ignores `done` on purpose
               (void)w.Write("never seen");
               finished->Set();
             },
             {.blocking = true});
  Client c(Start(std::move(mux)));
  c.Send(Get("/stuck"));
  ASSERT_TRUE(entered->WaitFor(10s));
  // The 200 ms deadline passes while the handler still waits for release.
  auto served = Stop(200ms);
  ASSERT_FALSE(last_shutdown_.has_value());
  EXPECT_EQ(last_shutdown_.error().Text(), "context deadline exceeded");
  // The serving result is still a success although the stop itself ran out of time.
  EXPECT_TRUE(served.has_value());
  // Tearing the server down does not wait for the handler, and the handler may still finish
  // afterwards without touching freed state.
  server_.reset();
  EXPECT_TRUE(c.ClosedByServer());
  release->Set();
  EXPECT_TRUE(finished->WaitFor(10s));
}

TEST_F(ServerTest, LargeBlockingAnswerIsStreamed) {
  // 300000 bytes, written below in 300 pieces of 1000.
  const std::string big(300000, 'z');
  ServeMux mux;
  mux.Handle("/big",
             [&](ResponseWriter& w, const Request&) {
               for (std::size_t i = 0; i < big.size(); i += 1000)
                 (void)w.Write(big.substr(i, 1000));
             },
             {.blocking = true});
  Client c(Start(std::move(mux)));
  c.Send(Get("/big"));
  Response r = c.Read();
  // No length is known before the first write, so the HTTP/1.1 answer is sent chunked.
  EXPECT_EQ(r.fields["transfer-encoding"], "chunked");
  EXPECT_EQ(r.body, big);
  c.Send("GET /big HTTP/1.0\r\n\r\n");
  r = c.Read();
  // HTTP/1.0 has no chunked coding, so the same answer must arrive without Transfer-Encoding.
  EXPECT_EQ(r.fields.count("transfer-encoding"), 0u);
  EXPECT_EQ(r.body, big);
}

TEST_F(ServerTest, AcceptBacksOffWhileOutOfDescriptorsAndRecovers) {
  ServeMux mux;
  mux.Handle("/", [](ResponseWriter& w, const Request&) { Text(w, "served"); });
  uint16_t port = Start(std::move(mux));
  const std::string want = "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(port) +
                           ": accept4: too many open files; retrying in 5ms";
  // The server's diagnostics go to a pipe so that the test can wait for the failed accept.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // stderr is saved so it can be put back once the failed accept has been seen.
  int saved_stderr = ::dup(2);
  ::dup2(pipe_fds[1], 2);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The client is built before the limit drops so that its socket already exists; Connect below
  // needs no new descriptor.
  Client c(port, false);
  rlimit low = saved;
  // A soft limit of 64 together with the dups below fills every slot, so the server's next accept4
  // fails with too many open files.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> hogs;
  // dup(0) is repeated until it fails, that is, until the process has no free descriptor left.
  for (int fd; (fd = ::dup(0)) >= 0;) hogs.push_back(fd);
  c.Connect();  // the kernel completes the handshake; the server cannot accept it yet
  std::string err;
  // The pipe is polled in 100 ms steps for up to 10 s until the retry message shows up.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       err.find(want) == std::string::npos && std::chrono::steady_clock::now() < until;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) {
      char buf[4096];
      ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n > 0) err.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Descriptors, then the limit, then stderr are restored; the waiting connection is accepted on a
  // later retry.
  for (int fd : hogs) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  // The connection completed while the server could not accept it is served once descriptors are
  // free again.
  EXPECT_TRUE(c.connected());
  EXPECT_NE(err.find(want), std::string::npos) << err;
  c.Send(Get("/"));
  EXPECT_EQ(c.Read().body, "served");
}

TEST(ServerListen, FailsAtOnceWithTheListenerText) {
  // Port 0 lets the kernel pick a free port, which WaitListening reports.
  Server first("127.0.0.1:0", ServeMux());
  std::thread serve([&] { (void)first.ListenAndServe(); });
  auto port = first.WaitListening();
  ASSERT_TRUE(port.has_value());
  std::string taken = "127.0.0.1:" + std::to_string(*port);
  struct Case {
    std::string address;
    std::string want;
  } cases[] = {
      {taken, "listen tcp " + taken + ": bind: address already in use"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"192.0.2.1:0", "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
  };
  // Every case fails in ListenAndServe before serving, so it returns at once with the listener
  // text and WaitListening then has no port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Server s(c.address, ServeMux());
    auto r = s.ListenAndServe();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_FALSE(s.WaitListening().has_value());
  }
  {
    // The .invalid top-level name is reserved and never resolves; only the prefix is compared
    // because the resolver's own text follows it.
    Server s("nosuchhost.invalid:80", ServeMux());
    auto r = s.ListenAndServe();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind("listen tcp: lookup nosuchhost.invalid: ", 0), 0u)
        << r.error().Text();
  }
  // Shutting the first server down ends its ListenAndServe, so the serving thread can be joined.
  EXPECT_TRUE(first.Shutdown(std::chrono::steady_clock::now() + 10s).has_value());
  serve.join();
}

TEST(ServerListen, ShutdownBeforeListeningMakesServingEndAtOnce) {
  Server s("127.0.0.1:0", ServeMux());
  // A deadline of now suffices since nothing is listening or active yet.
  EXPECT_TRUE(s.Shutdown(std::chrono::steady_clock::now()).has_value());
  // After that stop, ListenAndServe returns success at once without listening.
  EXPECT_TRUE(s.ListenAndServe().has_value());
  EXPECT_FALSE(s.WaitListening().has_value());
}

}  // namespace
}  // namespace hullwatch::platform::http
