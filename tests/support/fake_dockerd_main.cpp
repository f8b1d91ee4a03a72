// fake-dockerd: the fake Docker daemon as a process, for demos and load tests.
//   fake-dockerd [--dir D] [--port N] [--containers N] [--delay-ms N] [--stats-delay-ms N]
//                [--api-version V] [--hung]
// --delay-ms delays every answer but the ping; --stats-delay-ms only statistics answers, as a
// real daemon's wait for its next sample.
// Prints "unix://<dir>/docker.sock tcp://127.0.0.1:<port>" once listening; runs until SIGINT or
// SIGTERM.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "fake_daemon.h"

using hullwatch::test_support::FakeDaemon;
using hullwatch::test_support::FakeDaemonOptions;

int main(int argc, char** argv) {
  FakeDaemonOptions options;
  int containers = -1;
  long delay_ms = 0;
  long stats_delay_ms = 0;
  std::string api_version;
  bool hung = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "fake-dockerd: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--dir") {
      options.dir = value();
    } else if (arg == "--port") {
      options.tcp_port = static_cast<uint16_t>(std::stoi(value()));
    } else if (arg == "--containers") {
      containers = std::stoi(value());
    } else if (arg == "--delay-ms") {
      delay_ms = std::stol(value());
    } else if (arg == "--stats-delay-ms") {
      stats_delay_ms = std::stol(value());
    } else if (arg == "--api-version") {
      api_version = value();
    } else if (arg == "--hung") {
      hung = true;
    } else {
      std::cerr << "usage: fake-dockerd [--dir D] [--port N] [--containers N] [--delay-ms N] "
                   "[--stats-delay-ms N] [--api-version V] [--hung]\n";
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    FakeDaemon daemon(options);
    if (containers >= 0) daemon.SetContainers(FakeDaemon::MakeContainers(containers));
    if (!api_version.empty()) daemon.SetApiVersion(api_version);
    daemon.SetDelay(std::chrono::milliseconds(delay_ms));
    daemon.SetHung(hung);
    if (stats_delay_ms > 0) {
      daemon.SetHook([d = std::chrono::milliseconds(stats_delay_ms)](
                         const hullwatch::test_support::FakeRequest& r)
                         -> std::optional<hullwatch::test_support::FakeReply> {
        if (r.path.ends_with("/stats")) std::this_thread::sleep_for(d);
        return std::nullopt;
      });
    }
    std::cout << daemon.UnixHost() << " " << daemon.TcpHost() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
  } catch (const std::exception& e) {
    std::cerr << "fake-dockerd: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
