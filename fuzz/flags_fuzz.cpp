// The option parser over arbitrary command lines. The input is the contents of an "@" file, a
// NUL, then the words of the command line separated by NULs; a word "@F" names the file.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_util.h"
#include "platform/flags/parser.h"

namespace {

const std::string& ArgFile() {
  static const std::string path = [] {
    std::string tmpl = "/tmp/hw-fuzz-flags-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd >= 0) close(fd);
    return tmpl;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hullwatch::platform::flags::Parser;
  auto pieces = hullwatch::fuzz::Split(hullwatch::fuzz::AsView(data, size), '\0');
  {
    std::ofstream out(ArgFile(), std::ios::binary | std::ios::trunc);
    out << pieces[0];
  }
  std::vector<std::string> argv{"/usr/bin/hullwatch"};
  for (size_t i = 1; i < pieces.size() && argv.size() < 64; ++i) {
    argv.push_back(pieces[i] == "@F" ? "@" + ArgFile() : pieces[i]);
  }

  // The program's own options, with every kind of value.
  Parser p;
  p.String("config", "Configuration file", 'c', "/etc/quill-exporter/hullwatch.yaml");
  p.String("scrape_uri", "URI on which to scrape docker.");
  p.Bool("insecure", "Ignore server certificate if using https, Default: false.");
  p.Bool("use_ratelimit", "use rate limit");
  p.Duration("rate_limit_interval", "rate limit interval", '\0', "1s");
  p.Int("rate_limit_size", "rate limit size", '\0', "100");
  p.SetLetter("help", 'h');
  auto outcome = p.Parse(argv, 80);
  if (outcome.proceed) HW_FUZZ_CHECK(outcome.exit_code == 0);
  return 0;
}
