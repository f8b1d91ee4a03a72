// A small server for the load script: a static route answered on the I/O threads and a blocking
// route answered on the server's handler pool. Prints the bound port, serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/http/http.h"

namespace http = hullwatch::platform::http;

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "127.0.0.1:0";
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const std::string page(2048, 'x');
  http::ServeMux mux;
  mux.Handle("/static", [&](http::ResponseWriter& w, const http::Request&) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write(page);
  });
  mux.Handle(
      "/blocking",
      [&](http::ResponseWriter& w, const http::Request&) {
        w.Header().Set("Content-Type", "text/plain; charset=utf-8");
        (void)w.Write(page);
      },
      http::RouteOptions{.blocking = true});
  http::Server server(address, std::move(mux));
  std::thread serve([&] {
    if (auto r = server.ListenAndServe(); !r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      std::_Exit(1);
    }
  });
  if (auto port = server.WaitListening()) {
    std::printf("%u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);
  }
  int sig = 0;
  sigwait(&signals, &sig);
  auto r = server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  serve.join();
  return r ? 0 : 1;
}
