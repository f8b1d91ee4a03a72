/*
 * Sets up, runs and stops the exporter's HTTP server. SetUp runs parse, loadConfig, setupLog and
 * setupHttpServer in that order, then unpacks ExporterConfig and lets a command-line scrape URI
 * override it. setupHttpServer checks the metrics path, registers the health, metrics,
 * landing-page and favicon routes and, when the option is on, a rate-limit middleware, then builds
 * the server without starting it. Run starts a signal watcher that calls Exit and then listens.
 * Each metrics request runs the middleware chain before the registry is served, and Exit closes
 * ExitSignal at most once.
 */
#include "server/server.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/config.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "logger/bytesize.h"
#include "logger/filerotator.h"
#include "logger/logger.h"
#include "platform/flags/parser.h"
#include "platform/log/log.h"
#include "platform/text/go_format.h"
#include "ratelimit/ratelimit.h"
#include "server/head.h"
#include "server/health.h"
#include "server/landpage.h"
#include "server/ratelimit_middleware.h"
#include "utils/resources.h"
#include "utils/signal.h"

namespace hullwatch::server {

namespace log = platform::log;

namespace http = platform::http;
using platform::text::Sprintf;

Server::Server(std::string name, std::string version)
    : Name(std::move(name)),
      Version(std::move(version)),
      CommonConfig(exporter::DefaultConfig()),
      promReg(std::make_unique<platform::prom::Registry>()) {}

Server::~Server() = default;

std::unique_ptr<Server> NewServer(std::string name, std::string version) {
  if (version.empty()) version = "1.0.0";
  return std::make_unique<Server>(std::move(name), std::move(version));
}

void Server::PrintVersion() const { log::Infof("%s version: %s\n", Name, Version); }

tl::expected<void, Error> Server::SetUp() {
  if (auto r = parse(); !r) return r;
  loadConfig();
  if (auto r = setupLog(); !r) {
    log::Errorf("SetUp error: %v", r.error());
    return r;
  }
  if (auto r = setupHttpServer(); !r) {
    log::Errorf("SetUp error: %v", r.error());
    return r;
  }
  // A failed unpack is only logged; set-up still succeeds and goes on with whatever ExporterConfig
  // holds.
  if (auto r = exporter::Unpack(ExporterConfig); !r) {
    log::Errorf("Failed to unpack config: %v", r.error());
    log::Infof("Use default config");
  }
  // This runs after Unpack, so a non-empty command-line scrape URI always wins over the configured
  // one.
  if (const std::string& uri = config::ScrapeUri(); !uri.empty()) {
    log::Infof("Using command-line parameters to override configuration parameters");
    ExporterConfig.ScrapeUri = uri;
  }
  return {};
}

tl::expected<void, Error> Server::parse() {
  platform::flags::CommandLine().MustParse(Args);
  config::CheckOptions();
  return {};
}

tl::expected<void, Error> Server::loadConfig() {
  exporter::LoadConfig(exporter::ConfigPath(), CommonConfig);
  return {};
}

tl::expected<void, Error> Server::setupLog() {
  const logger::Config& c = CommonConfig.Logging;
  auto size = logger::ParseBytes(c.MaxSize);
  if (!size) {
    log::Errorf("Parsing log size failed: %v", size.error());
    return tl::unexpected(size.error());
  }
  // The rotator is kept in a member because logger::Init gets only its raw pointer, so the Server
  // has to own it for as long as logging runs.
  rotator_ = logger::NewFileRotator(c.LogPath, logger::ClampSize(*size), c.MaxAge);
  logger::Init(rotator_.get(), c.Level);
  return {};
}

tl::expected<void, Error> ValidateMetricsPath(const std::string& path) {
  // The empty check comes first so that path[0] is never read on an empty string. For example
  // "metrics" fails for lacking the slash, "/healthz" fails because that route is taken, and
  // "/metrics" passes.
  if (path.empty() || path[0] != '/' || path == "/" || path == "/healthz" ||
      path == "/favicon.ico") {
    return tl::unexpected(Error(Sprintf(
        "invalid metrics path %q: it must start with \"/\" and must not be \"/\", \"/healthz\" "
        "or \"/favicon.ico\"",
        path)));
  }
  return {};
}

tl::expected<void, Error> Server::setupHttpServer() {
  // The path is checked before anything is registered, so a bad path returns with no routes and no
  // Prometheus collectors set up.
  if (auto r = ValidateMetricsPath(CommonConfig.MetricsPath); !r) return r;

  exporter::RegisterPrometheus(*promReg);
  http::ServeMux mux;
  mux.Handle("/healthz",
             [this](http::ResponseWriter& w, const http::Request& r) { healthzHandler(w, r); });
  // A scrape may wait long on the daemon, so it runs off the I/O threads.
  mux.Handle(
      CommonConfig.MetricsPath,
      [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); },
      http::RouteOptions{.blocking = true});

  // The bucket exists only when use_ratelimit is set. If it cannot be made, a null bucket is still
  // passed on, and Ratelimit turns that into a middleware that lets every request through.
  if (UseRatelimit()) {
    auto limiter = ratelimit::NewRateLimiter(RateLimitInterval(), RateLimitSize());
    ratelimit::RateLimiter* bucket = nullptr;
    if (limiter) {
      bucket = limiter->release();  // lives until the process ends, like its refill thread
    } else {
      log::Errorf("ratelimit middleware init error: %v", limiter.error());
      log::Warnf("rate limiting is off: every request on the metrics path passes");
    }
    Use({Ratelimit(bucket)});
  }

  const std::string address = Sprintf("%s:%d", CommonConfig.Address, CommonConfig.Port);
  std::fputs(Sprintf("Listening and serving %s on [%s://%s]\n", Name, "http", address).c_str(),
             stdout);
  std::fflush(stdout);

  // An empty css selects the built-in style sheet, and the links are shown in this order: metrics
  // first, then the health check.
  auto page = NewLandingPage("", Name,
                             {{.Address = CommonConfig.MetricsPath, .Text = "Metrics"},
                              {.Address = "/healthz", .Text = "Health Check"}},
                             Version);
  if (!page) {
    log::Errorf("Failed to create landing page: %v", page.error());
    return tl::unexpected(page.error());
  }
  mux.Handle("/", *std::move(page));
  mux.Handle("/favicon.ico", NewFavicon());

  // The server is only built here; it does not accept connections until Run calls ListenAndServe.
  server_ = std::make_unique<http::Server>(address, std::move(mux));
  log::Infof("Server is running on %s", address);
  return {};
}

void Server::Use(std::vector<HandlerFunc> more) {
  for (auto& h : more) handlers.push_back(std::move(h));
}

Request Server::createRequest(http::ResponseWriter& w, const http::Request& r) {
  // handlers is passed as an lvalue to a by-value parameter, so each request gets its own copy of
  // the middleware list.
  return NewRequest(r, w, handlers);
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  Request req = createRequest(w, r);
  // The loop stops at the first middleware that sets Error, because that middleware has already
  // written the whole response. A rate-limited request, for example, has its 429 written and never
  // reaches the registry.
  for (const HandlerFunc& h : req.handlers) {
    h(req);
    if (req.Error) return;
  }
  auto answer = platform::prom::ServeMetrics(*promReg, r.header.Get("Accept"),
                                             r.header.Get("Accept-Encoding"), r.done);
  for (auto& [name, value] : answer.headers) w.Header().Set(name, value);
  w.WriteHeader(answer.status);
  // A failed write means the scraper went away; there is nothing left to do.
  (void)w.Write(answer.body);
  // The size is saved before the answer is cleared, so the body is freed before the trim runs. A
  // 100 KiB body triggers a trim; a 10 KiB one does not, being under the 64 KiB threshold.
  const std::size_t size = answer.body.size();
  answer = {};
  utils::ReleaseMemoryAfter(size);
}

void Server::healthzHandler(http::ResponseWriter& w, const http::Request& r) const {
  WriteHealthz(w, r, getName());
}

tl::expected<void, Error> Server::Run() {
  // Subscribe before the watcher thread runs, so a signal sent once we listen is never missed.
  std::thread([this, queue = utils::SubscribeSignals()] {
    utils::HandleSignals([this] { Exit(); }, queue);
  }).detach();
  log::Infof("%s sucessfully setup. SetUp running.", Name);
  log::Infof("Runing  %s", Name);
  auto r = server_->ListenAndServe();
  if (!r) {
    log::Errorf("ListenAndServe Error: %s\n", r.error());
    return r;
  }
  return {};
}

void Server::Exit() {
  // call_once makes sure ExitSignal is closed only once, even if the signal watcher and the server
  // thread both call Exit.
  std::call_once(callback_, [this] { ExitSignal.Close(); });
}

void Server::Stop() {
  log::Infof("Stopping Server");
  logger::LogOutput("Shutting down server...");
  // Shutdown is given one second in total to finish.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto r = server_->Shutdown(deadline);
  if (!r) {
    // When the clock has passed the deadline, the failure is reported as a timeout; any earlier
    // failure is logged as an error.
    if (std::chrono::steady_clock::now() >= deadline) {
      log::Warnf("Server shutdown timed out");
    } else {
      log::Errorf("Server Shutdown Error: %s", r.error());
    }
    return;
  }
  log::Infof("Server gracefully stopped");
}

void Server::SetError(Error err) {
  // error_mu_ guards error_ because the server thread writes it while another thread may be
  // reading it.
  std::lock_guard lock(error_mu_);
  error_ = std::move(err);
}

std::optional<Error> Server::GetError() {
  std::lock_guard lock(error_mu_);
  // The optional is returned by value, so the caller gets a copy taken under the lock.
  return error_;
}

}  // namespace hullwatch::server
