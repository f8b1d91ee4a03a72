#pragma once
// Records the entries of the process-wide logger for the life of the object, at threshold
// debug, and writes nothing. Afterwards the console formatter on standard error at info is back.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.h"
#include "platform/log/text_formatter.h"

namespace hullwatch::testkit {

// An output that keeps each line; the first `failures` writes fail as a full disk would.
class MemoryOutput : public platform::log::Output {
 public:
  tl::expected<std::size_t, platform::text::Error> Write(std::string_view line) override {
    if (failures > 0) {
      --failures;
      return tl::unexpected(
          platform::text::Error("write /var/log/hw.log: no space left on device"));
    }
    lines.emplace_back(line);
    return line.size();
  }
  std::vector<std::string> lines;
  int failures = 0;
};

// A formatter that keeps every entry it formats; the line is the message (or nothing).
class Recorder : public platform::log::Formatter {
 public:
  explicit Recorder(std::vector<platform::log::Entry>* entries, bool throws = false,
                    bool message_lines = true)
      : entries_(entries), throws_(throws), message_lines_(message_lines) {}
  std::string Format(const platform::log::Entry& entry) override {
    if (throws_) throw std::runtime_error("formatter broke");
    entries_->push_back(entry);
    return message_lines_ ? entry.message + "\n" : "";
  }

 private:
  std::vector<platform::log::Entry>* entries_;
  bool throws_;
  bool message_lines_;
};

class LogCapture {
 public:
  LogCapture() {
    platform::log::SetFormatter(std::make_unique<Recorder>(&entries, false, false));
    platform::log::SetOutput(&discard_);
    platform::log::SetLevel(platform::log::Level::Debug);
  }
  ~LogCapture() {
    platform::log::SetOutput(nullptr);
    platform::log::SetFormatter(std::make_unique<platform::log::TextFormatter>(true));
    platform::log::SetLevel(platform::log::Level::Info);
    platform::log::SetReportCaller(false);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Level and message of each entry, in order.
  std::vector<std::pair<platform::log::Level, std::string>> Lines() const {
    std::vector<std::pair<platform::log::Level, std::string>> out;
    for (const auto& e : entries) out.emplace_back(e.level, e.message);
    return out;
  }

  std::vector<platform::log::Entry> entries;

 private:
  class Discard : public platform::log::Output {
   public:
    tl::expected<std::size_t, platform::text::Error> Write(std::string_view line) override {
      return line.size();
    }
  };
  Discard discard_;
};

}  // namespace hullwatch::testkit
