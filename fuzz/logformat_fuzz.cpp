// The console and template log formatters over arbitrary messages, fields, templates and time
// layouts. The input's NUL-separated pieces are: template, time layout, message, then field
// key/value pairs.

#include <chrono>

#include "formatter/formatter.h"
#include "fuzz_util.h"
#include "platform/log/text_formatter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = hullwatch::fuzz::Split(hullwatch::fuzz::AsView(data, size), '\0');
  p.resize(std::max<size_t>(p.size(), 3));

  hullwatch::platform::log::Entry e;
  e.level =
      static_cast<hullwatch::platform::log::Level>(size % 8);  // one past Trace too: "unknown"
  e.time = std::chrono::system_clock::time_point(std::chrono::seconds(size * 7919));
  e.message = p[2];
  e.caller = hullwatch::platform::log::Caller{p.size() > 3 ? p[3] : "main.go",
                                              static_cast<uint32_t>(size)};
  for (size_t i = 3; i + 1 < p.size(); i += 2) {
    switch (p[i].size() % 5) {
      case 0:
        e.fields[p[i]] = p[i + 1];
        break;
      case 1:
        e.fields[p[i]] = static_cast<int64_t>(p[i + 1].size()) - 3;
        break;
      case 2:
        e.fields[p[i]] = hullwatch::Error(p[i + 1]);
        break;
      case 3:
        e.fields[p[i]] = p[i + 1].size() % 2 == 0;
        break;
      default:
        e.fields[p[i]] = static_cast<double>(p[i + 1].size()) / 3;
        break;
    }
  }

  hullwatch::formatter::Formatter file;
  file.LogFormat = p[0];
  file.TimestampFormat = p[1];
  (void)file.Format(e);

  hullwatch::platform::log::TextFormatter plain(size % 2 == 0, false);
  (void)plain.Format(e);
  hullwatch::platform::log::TextFormatter colored(size % 3 == 0, true);
  (void)colored.Format(e);
  return 0;
}
