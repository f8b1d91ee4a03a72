// A small program with the seven options of the exporter, for process-level parser tests.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/flags/parser.h"
#include "platform/text/go_format.h"

// Prints every parsed value on one line, so a process-level test can compare the whole output with
// one expected string.
int main(int argc, char** argv) {
  namespace flags = hullwatch::platform::flags;
  flags::Parser& p = flags::CommandLine();
  // 's' gives the short form -s, and leaving out a default makes the value empty.
  std::string* scrape = p.String("scrape_uri", "Scrape URI", 's');
  bool* insecure = p.Bool("insecure", "Ignore server certificate if using https, Default: false.");
  std::string* config =
      p.String("config", "Configuration file", 'c', "/etc/quill-exporter/hullwatch.yaml");
  // The help flag already exists on the parser; this only gives it the short letter h.
  p.SetLetter("help", 'h');
  // '\0' means no short letter. The default is given as text and parsed as a duration, which
  // prints back as 1s.
  auto* interval = p.Duration("rate_limit_interval", "rate limit interval", '\0', "1s");
  int64_t* size = p.Int("rate_limit_size", "rate limit size", '\0', "100");
  bool* use = p.Bool("use_ratelimit", "use rate limit");
  // argv[0] goes in as well, and the help tests show the parser taking the program path as the
  // first element.
  p.MustParse(std::vector<std::string>(argv, argv + argc));
  std::printf("scrape_uri=%s insecure=%d config=%s interval=%s size=%lld use=%d\n", scrape->c_str(),
              *insecure, config->c_str(),
              hullwatch::platform::text::FormatDuration(*interval).c_str(),
              static_cast<long long>(*size), *use);
  return 0;
}
