#pragma once
// The output interface: receives each formatted line in a single write, under the logger's mutex.

#include <cstddef>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/text/error.h"

namespace hullwatch::platform::log {

class Output {
 public:
  virtual ~Output() = default;
  virtual tl::expected<std::size_t, text::Error> Write(std::string_view line) = 0;
  // The descriptor behind the output, or -1; the console formatter asks whether it is a terminal.
  virtual int Fd() const { return -1; }
};

}  // namespace hullwatch::platform::log
