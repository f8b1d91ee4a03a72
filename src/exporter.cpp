/*
 * Drives the process. StartUp registers every package's options and collectors once. Run sets up
 * one server, serves on a detached thread, and blocks the calling thread on the server's exit
 * signal before stopping the server. Run returns the error that the serving thread stored, and it
 * reads that error only after Stop.
 */
#include "exporter.h"

#include <thread>

#include "config/config.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "logger/logger.h"
#include "metrics/init.h"
#include "platform/flags/parser.h"
#include "platform/log/log.h"
#include "server/ratelimit_middleware.h"
#include "server/server.h"

namespace hullwatch {

namespace log = platform::log;

void StartUp() {
  platform::flags::CommandLine();  // brings the help option
  config::RegisterOptions();
  exporter::InitRegistry();
  exporter::RegisterOptions();
  metrics::Init();
  server::RegisterOptions();
}

tl::expected<void, Error> Run(const std::string& name, const std::string& version,
                              std::vector<std::string> args) {
  logger::InitDefaultLog();
  // The Server lives until the process ends: request and signal threads may still hold it.
  server::Server* s = server::NewServer(name, version).release();
  s->Args = std::move(args);
  platform::flags::CommandLine().SetVersion(s->Name, s->Version);
  s->PrintVersion();
  if (auto r = s->SetUp(); !r) {
    log::Errorf("SetUp error: %v", r.error());
    return r;
  }
  // Serving runs on its own thread so that this thread can wait for either a signal or the end of
  // listening. The thread is detached because s is never freed.
  std::thread([s] {
    if (auto r = s->Run(); !r) {
      log::Errorf("Run error: %v", r.error());
      s->SetError(r.error());
    }
    s->Exit();
  }).detach();
  // Wait returns once the serving thread calls Exit or the exit signal fires otherwise. Stop then
  // always runs on this thread.
  s->ExitSignal.Wait();
  s->Stop();
  log::Infof("Exit exporter server completed");
  if (auto err = s->GetError()) return tl::unexpected(*err);
  return {};
}

}  // namespace hullwatch
