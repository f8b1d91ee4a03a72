#pragma once
// FileRotator: the log file, rotated by size and age into at most four numbered older files
// (path.1 the most recent, path.4 the oldest). It has no lock of its own: the logger calls Write
// under its mutex, and any other user must serialise its calls the same way.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "platform/log/os_file.h"
#include "platform/log/output.h"
#include "platform/text/error.h"

namespace hullwatch::logger {

// The two clocks the age test reads; tests substitute their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point SteadyNow() const = 0;
  virtual std::chrono::system_clock::time_point SystemNow() const = 0;
};
// The real clocks; lives for the whole process.
const Clock& SystemClock();

// The number of files in the set, the current one included.
inline constexpr int kKeepFiles = 5;

// The name of the older file number i: "<base>.<i>".
std::string RotatedPath(std::string_view base, int i);

class FileRotator : public platform::log::Output {
 public:
  FileRotator(std::string path, int64_t max_size, std::chrono::nanoseconds max_age,
              const Clock& clock);
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // Opens the file at the first call, rotates first when the file is above max_size bytes or
  // older than max_age, then appends all of `line`. A file thus ends at most one line above
  // max_size, and lines never split across files.
  tl::expected<std::size_t, Error> Write(std::string_view line) override;
  // Closes the current file, if any. A later Write opens the file again, as the first one did.
  tl::expected<void, Error> Close();
  int Fd() const override;

  const std::string& path() const { return basePath_; }
  int64_t size() const { return size_; }

 private:
  tl::expected<void, Error> setupCurrent();
  bool shouldRotate() const;
  tl::expected<void, Error> rotate();
  tl::expected<void, Error> createCurrent();

  std::string basePath_;
  int64_t maxSize_;
  std::chrono::nanoseconds maxAge_;
  const Clock& clock_;
  std::optional<platform::log::OsFile> current_;
  int64_t size_ = 0;
  // A file the rotator created ages on the monotonic clock; one it found, from its mtime.
  std::variant<std::monostate, std::chrono::steady_clock::time_point,
               std::chrono::system_clock::time_point>
      startTime_;
  int keepFiles_ = kKeepFiles;
};

// Creates the directory of `path` (0755, with its parents) when it is missing; a failure shows
// at the first write. The log file itself is not touched.
std::unique_ptr<FileRotator> NewFileRotator(std::string_view path, int64_t maxSize,
                                            std::chrono::nanoseconds maxAge,
                                            const Clock& clock = SystemClock());

}  // namespace hullwatch::logger
