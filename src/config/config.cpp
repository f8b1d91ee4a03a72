/*
 * Registers the scrape URI and insecure options on the process command line, reads their values
 * back, and checks the URI once parsing is done. RegisterOptions has to run before the command
 * line is parsed. Until it runs, ScrapeUri returns an empty fallback string and Insecure returns
 * false. CheckOptions logs warnings and replaces an invalid, non-empty URI with DefaultScrapeUri,
 * which is an empty string.
 */
#include "config/config.h"

#include "platform/flags/parser.h"
#include "platform/text/url.h"
#include "platform/log/log.h"
#include "utils/http.h"

namespace hullwatch::config {

namespace log = platform::log;
namespace {

// Both pointers are returned by the parser and stay null until RegisterOptions runs.
std::string* scrape_uri = nullptr;
bool* insecure = nullptr;

}  // namespace

void RegisterOptions() {
  auto& parser = platform::flags::CommandLine();
  scrape_uri = parser.String("scrape_uri", "Scrape URI", 's');
  insecure = parser.Bool("insecure", "Ignore server certificate if using https, Default: false.");
}

std::string& ScrapeUri() {
  // This fallback lets callers get a writable reference before registration. The parser never sees
  // anything written to it.
  static std::string unregistered;
  return scrape_uri != nullptr ? *scrape_uri : unregistered;
}

bool Insecure() { return insecure != nullptr && *insecure; }

const std::string& DefaultScrapeUri() {
  static const std::string empty;
  return empty;
}

void CheckOptions() {
  std::string& uri = ScrapeUri();
  // An empty URI is not validated at all.
  if (!uri.empty()) {
    if (auto valid = utils::ValidateURI(uri); !valid) {
      log::Warnf("Invalid scrape uri: %s", valid.error());
      log::Warnf("Use default scrape uri: %s", platform::text::Redacted(DefaultScrapeUri()));
      // DefaultScrapeUri is empty, so an invalid URI is replaced by an empty one.
      uri = DefaultScrapeUri();
    }
  }
  if (Insecure()) log::Warnf("Insecure mode enabled, this is not recommended for production use.");
}

}  // namespace hullwatch::config
