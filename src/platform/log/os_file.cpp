/*
 * Wraps a POSIX descriptor together with the path it was opened from, and turns each errno into an
 * error that names the operation and the path. Open retries open(2) on EINTR. Write loops until
 * every byte is written or an error occurs. Close marks the file closed before calling close(2),
 * so neither the destructor nor move assignment closes it a second time. A moved-from object holds
 * descriptor -1 and counts as closed.
 */
#include "platform/log/os_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/text/errno_text.h"

namespace hullwatch::platform::log {

text::Error PathError(std::string_view op, std::string_view path, int err) {
  return text::Error(text::PathErrorText(op, path, err));
}

tl::expected<OsFile, text::Error> OsFile::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is always ORed in, so the descriptor is not inherited across exec.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(PathError("open", path, errno));
  return OsFile(fd, path);
}

OsFile::OsFile(OsFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      closed_(std::exchange(other.closed_, true)) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    // The current descriptor is released first, unless it is already closed, before this object
    // takes over the other's.
    if (!closed_ && fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    closed_ = std::exchange(other.closed_, true);
  }
  return *this;
}

OsFile::~OsFile() {
  if (!closed_ && fd_ >= 0) ::close(fd_);
}

OsFile::WriteResult OsFile::Write(std::string_view data) {
  WriteResult r;
  if (closed_) {
    r.status = tl::unexpected(text::Error("write " + path_ + ": file already closed"));
    return r;
  }
  while (r.written < data.size()) {
    ssize_t n = ::write(fd_, data.data() + r.written, data.size() - r.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.status = tl::unexpected(PathError("write", path_, errno));
      return r;
    }
    // A zero-byte write is reported as EIO, because retrying it could loop forever.
    if (n == 0) {
      r.status = tl::unexpected(PathError("write", path_, EIO));
      return r;
    }
    // The running count stays in the result, so a failure after a partial write still reports the
    // bytes already written.
    r.written += static_cast<std::size_t>(n);
  }
  return r;
}

tl::expected<void, text::Error> OsFile::Close() {
  if (closed_) return tl::unexpected(text::Error("close " + path_ + ": file already closed"));
  // The flag is set before close(2) runs, so even after a failed close fd() returns -1. EINTR from
  // close is counted as success.
  closed_ = true;
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(fd_) != 0 && errno != EINTR) return tl::unexpected(PathError("close", path_, errno));
  return {};
}

}  // namespace hullwatch::platform::log
