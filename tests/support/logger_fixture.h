#pragma once
// A test fixture over the process-wide logger: every entry recorded in `entries_`, every line in
// `out_`, threshold info, no caller.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace hullwatch::testkit {

class RecordingLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::log::SetOutput(&out_);
    platform::log::SetFormatter(std::make_unique<Recorder>(&entries_));
    platform::log::SetLevel(platform::log::Level::Info);
    platform::log::SetReportCaller(false);
  }
  void TearDown() override { platform::log::SetOutput(nullptr); }

  std::vector<std::string> Messages() const {
    std::vector<std::string> m;
    for (const auto& e : entries_) m.push_back(e.message);
    return m;
  }

  MemoryOutput out_;
  std::vector<platform::log::Entry> entries_;
};

}  // namespace hullwatch::testkit
