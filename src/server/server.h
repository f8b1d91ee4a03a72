#pragma once
// Server: the one process-wide record of the exporter, its set-up, run and stop. It is built
// completely by the main flow before any other thread exists; afterwards it is read-only except
// for Error (guarded), the once-guard and ExitSignal, so request threads may share it freely.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "config/settings.h"
#include "exporter/config.h"
#include "platform/http/http.h"
#include "platform/prom/prom.h"
#include "platform/text/error.h"
#include "server/exit_signal.h"
#include "server/request.h"

namespace hullwatch::logger {
class FileRotator;
}

namespace hullwatch::server {

class Server {
 public:
  Server(std::string name, std::string version);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  std::unique_ptr<platform::prom::Registry> promReg;
  std::vector<HandlerFunc> handlers;
  server::ExitSignal ExitSignal;
  config::Settings ExporterConfig;
  // The command line, program path first; read by parse.
  std::vector<std::string> Args;

  void PrintVersion() const;
  tl::expected<void, Error> SetUp();
  tl::expected<void, Error> Run();
  void Exit();
  void Stop();
  void Use(std::vector<HandlerFunc> more);

  // The metrics path.
  void ServeHTTP(platform::http::ResponseWriter& w, const platform::http::Request& r);
  void healthzHandler(platform::http::ResponseWriter& w, const platform::http::Request& r) const;
  const std::string& getName() const { return Name; }

  // The server thread's error; written once before it calls Exit.
  void SetError(Error err);
  std::optional<Error> GetError();

 private:
  tl::expected<void, Error> parse();
  tl::expected<void, Error> loadConfig();
  tl::expected<void, Error> setupLog();
  tl::expected<void, Error> setupHttpServer();
  Request createRequest(platform::http::ResponseWriter& w, const platform::http::Request& r);

  std::once_flag callback_;
  std::mutex error_mu_;
  std::optional<Error> error_;
  std::unique_ptr<logger::FileRotator> rotator_;
  std::unique_ptr<platform::http::Server> server_;
};

// Makes the Server with the built-in defaults; an empty version gives "1.0.0".
std::unique_ptr<Server> NewServer(std::string name, std::string version);

// Checks that a metrics path can be routed beside "/", "/healthz" and "/favicon.ico".
tl::expected<void, Error> ValidateMetricsPath(const std::string& path);

}  // namespace hullwatch::server
