#pragma once
// A fresh parser with the exporter's seven options, registered in start-up order.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/flags/parser.h"

namespace hullwatch::platform::flags::testing {

struct Options {
  Parser parser;
  std::string* scrape_uri = parser.String("scrape_uri", "Scrape URI", 's');
  bool* insecure =
      parser.Bool("insecure", "Ignore server certificate if using https, Default: false.");
  std::string* config =
      parser.String("config", "Configuration file", 'c', "/etc/quill-exporter/hullwatch.yaml");
  std::chrono::nanoseconds* interval;
  int64_t* size;
  bool* use;

  Options() {
    parser.SetLetter("help", 'h');
    interval = parser.Duration("rate_limit_interval", "rate limit interval", '\0', "1s");
    size = parser.Int("rate_limit_size", "rate limit size", '\0', "100");
    use = parser.Bool("use_ratelimit", "use rate limit");
  }

  // Parses the words after the program name, which is started as /usr/local/bin/hullwatch.
  Parser::Outcome Parse(std::vector<std::string> words, int columns = 80) {
    words.insert(words.begin(), "/usr/local/bin/hullwatch");
    return parser.Parse(words, columns);
  }
};

}  // namespace hullwatch::platform::flags::testing
