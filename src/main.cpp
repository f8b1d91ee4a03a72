// hullwatch: exports the state and resource use of the host's Docker containers to Prometheus.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exporter.h"
#include "utils/resources.h"
#include "version.h"

int main(int argc, char** argv) {
  // Writes to a vanished peer must fail with EPIPE rather than end the process.
  signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: the arena cap and the limit apply to all of them.
  hullwatch::utils::LimitAllocatorArenas();
  hullwatch::utils::RaiseOpenFileLimit();
  hullwatch::StartUp();
  auto result =
      hullwatch::Run("hullwatch", HULLWATCH_VERSION, std::vector<std::string>(argv, argv + argc));
  int status = 0;
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().Text().c_str());
    status = 1;
  }
  // Server, I/O and daemon-client threads may still run (a scrape stuck on a hung daemon), so
  // end without running static destructors under their feet.
  std::fflush(nullptr);
  _exit(status);
}
