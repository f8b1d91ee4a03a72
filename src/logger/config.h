#pragma once
// The logging section of the configuration file.

#include <chrono>
#include <string>

namespace hullwatch::logger {

struct Config {
  std::string Level;    // threshold name: debug, info or warn
  std::string LogPath;  // path of the rotating log file
  std::string MaxSize;  // size limit in the byte-size syntax ("10MB")
  std::chrono::nanoseconds MaxAge{0};
};

}  // namespace hullwatch::logger
