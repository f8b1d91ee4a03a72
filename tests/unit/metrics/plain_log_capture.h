#pragma once
// Points the plain error log at memory for one test and checks each line's time stamp.

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "metrics/plain_log.h"

namespace hullwatch::metrics::testing {

class PlainLogCapture {
 public:
  PlainLogCapture() {
    previous_ = SetPlainLogWriter([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~PlainLogCapture() { SetPlainLogWriter(std::move(previous_)); }
  PlainLogCapture(const PlainLogCapture&) = delete;
  PlainLogCapture& operator=(const PlainLogCapture&) = delete;

  // The messages, without time stamp and line feed; a line of the wrong shape fails the test.
  std::vector<std::string> Messages() const {
    static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      EXPECT_TRUE(std::regex_search(line, stamp)) << line;
      EXPECT_TRUE(!line.empty() && line.back() == '\n') << line;
      out.push_back(line.size() >= 21 ? line.substr(20, line.size() - 21) : line);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  PlainLogWriter previous_;
};

}  // namespace hullwatch::metrics::testing
