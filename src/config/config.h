#pragma once
// The scrape_uri and insecure options and the option check that follows parsing. Call these on
// the main flow during start-up only.

#include <string>

#include "config/settings.h"

namespace hullwatch::config {

// Start-up step: registers scrape_uri (letter s) and insecure on flags::CommandLine().
void RegisterOptions();

// The scrape_uri option's value; the option check may replace it with DefaultScrapeUri().
std::string& ScrapeUri();
// The insecure option's value.
bool Insecure();
// The scrape URI used when the option's value is invalid: empty.
const std::string& DefaultScrapeUri();

// Validates scrape_uri (warns and falls back to the default when invalid) and warns about
// insecure mode. Logs through the process-wide logger.
void CheckOptions();

}  // namespace hullwatch::config
