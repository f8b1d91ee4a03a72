// Decoding arbitrary YAML into the configuration records, both passes.

#include <chrono>
#include <string>

#include "fuzz_util.h"
#include "platform/yaml/decode.h"

namespace yaml = hullwatch::platform::yaml;

// The same input is decoded twice: Unmarshal fills the exporter record with its nested log record,
// and DecodeFirst fills the settings record. Both results are ignored, so only a crash counts as a
// finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = hullwatch::fuzz::AsView(data, size);

  std::string level, log_path, max_size, address, metrics_path, scrape_uri;
  std::chrono::nanoseconds max_age{};
  int64_t port = 0;
  bool insecure = false;
  yaml::Record logging("logger.Config");
  logging.Text("level", &level)
      .Text("log_path", &log_path)
      .Text("max_size", &max_size)
      .Duration("max_age", &max_age);
  yaml::Record common("exporter.Config");
  // logging is moved into the nested binding and is not used again afterwards.
  common.Nested("log", std::move(logging))
      .Text("address", &address)
      .Int("port", &port)
      .Text("metricsPath", &metrics_path);
  (void)yaml::Unmarshal(text, common);

  yaml::Record settings("config.Settings");
  settings.Text("scrape_uri", &scrape_uri).Bool("insecure", &insecure);
  (void)yaml::DecodeFirst(text, settings);
  return 0;
}
