#pragma once
// The exporter settings read from the configuration file and the scrape_uri option.

#include <string>

namespace hullwatch::config {

struct Settings {
  std::string ScrapeUri;
  bool Insecure = false;
};

}  // namespace hullwatch::config
