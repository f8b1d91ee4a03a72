#pragma once
// A file descriptor with its path, whose errors read as the operating system's, naming the
// operation and the path: "open /var/log/x: permission denied". Not thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/text/error.h"

namespace hullwatch::platform::log {

// "<op> <path>: <reason>", the reason being the errno text in lower case.
text::Error PathError(std::string_view op, std::string_view path, int err);

class OsFile {
 public:
  // open(2) with O_CLOEXEC added.
  static tl::expected<OsFile, text::Error> Open(const std::string& path, int flags, mode_t mode);

  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile();  // closes the descriptor unless Close ran

  struct WriteResult {
    std::size_t written = 0;
    tl::expected<void, text::Error> status;
  };
  // Writes all of `data`, retrying short writes; on failure reports how much was written.
  WriteResult Write(std::string_view data);
  // Releases the descriptor even when close(2) reports an error. A second call only reports
  // "close <path>: file already closed": the descriptor number may belong to another file by now.
  tl::expected<void, text::Error> Close();

  int fd() const { return closed_ ? -1 : fd_; }
  const std::string& path() const { return path_; }

 private:
  OsFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  bool closed_ = false;
};

}  // namespace hullwatch::platform::log
