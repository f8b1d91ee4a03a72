#pragma once
// The formatter interface: one entry in, the bytes of one line out. The logger calls it under
// its mutex, so an implementation needs no lock of its own.

#include <string>

#include "platform/log/entry.h"

namespace hullwatch::platform::log {

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The whole line, line end included.
  virtual std::string Format(const Entry& entry) = 0;
};

}  // namespace hullwatch::platform::log
