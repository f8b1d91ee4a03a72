/*
 * Writes log lines to a file that is rotated by size or age, keeping numbered older copies beside
 * it. Write opens the file lazily, checks size and age, rotates when needed, then appends and
 * counts bytes in size_. A file this object created starts on the steady clock; a file it found
 * starts at its modification time on the wall clock. The injected Clock answers both kinds.
 */
#include "logger/filerotator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace hullwatch::logger {

using platform::log::OsFile;
using platform::log::PathError;

namespace {

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point SystemNow() const override {
    return std::chrono::system_clock::now();
  }
};

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// mkdir -p with 0755; the first failure ends it quietly.
void MakeDirs(const std::string& dir) {
  // Each prefix that ends before a slash, plus the whole path, is created in turn; for "a/b" that
  // is "a" then "a/b". Parts that already exist (EEXIST) are passed over.
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

// unlink, then rmdir for an empty directory, reporting the error that explains the failure.
tl::expected<void, Error> Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // ENOTDIR from rmdir means the path was not a directory, so unlink's error is kept as the
  // explanation. Otherwise rmdir's error is reported.
  if (errno != ENOTDIR) e = errno;
  return tl::unexpected(PathError("remove", path, e));
}

tl::expected<void, Error> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return tl::unexpected(PathError("rename " + from, to, errno));
}

}  // namespace

const Clock& SystemClock() {
  static const RealClock* clock = new RealClock();
  return *clock;
}

std::string RotatedPath(std::string_view base, int i) {
  return std::string(base) + "." + std::to_string(i);
}

FileRotator::FileRotator(std::string path, int64_t max_size, std::chrono::nanoseconds max_age,
                         const Clock& clock)
    : basePath_(std::move(path)), maxSize_(max_size), maxAge_(max_age), clock_(clock) {}

int FileRotator::Fd() const { return current_ ? current_->fd() : -1; }

tl::expected<void, Error> FileRotator::createCurrent() {
  auto file = OsFile::Open(basePath_, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!file) return tl::unexpected(file.error());
  current_.emplace(std::move(*file));
  startTime_ = clock_.SteadyNow();
  return {};
}

tl::expected<void, Error> FileRotator::setupCurrent() {
  if (current_) return {};
  struct stat st;
  if (::stat(basePath_.c_str(), &st) != 0) {
    if (errno != ENOENT) return tl::unexpected(PathError("stat", basePath_, errno));
    // A new file: size keeps its count, so a rotation that failed to create the fresh file
    // is completed by the next write.
    return createCurrent();
  }
  auto file = OsFile::Open(basePath_, O_WRONLY | O_APPEND, 0644);
  if (!file) return tl::unexpected(file.error());
  current_.emplace(std::move(*file));
  // An existing file continues where it left off: its size counts toward the limit and its age
  // starts at its last modification, so a restart does not reset rotation.
  size_ = st.st_size;
  startTime_ = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return {};
}

bool FileRotator::shouldRotate() const {
  // The test is strictly greater: with maxSize_ 10, a file of exactly 10 bytes is kept. If
  // startTime_ holds neither time point, age stays zero and only the size test can rotate.
  if (size_ > maxSize_) return true;
  std::chrono::nanoseconds age{0};
  if (auto* steady = std::get_if<std::chrono::steady_clock::time_point>(&startTime_)) {
    age = clock_.SteadyNow() - *steady;
  } else if (auto* wall = std::get_if<std::chrono::system_clock::time_point>(&startTime_)) {
    age = clock_.SystemNow() - *wall;
  }
  return age > maxAge_;
}

tl::expected<void, Error> FileRotator::rotate() {
  if (current_) {
    auto closed = current_->Close();
    if (!closed) {
      current_.reset();
      return closed;
    }
  }
  // From here on a failure drops the closed file, so the next write opens the log file again
  // and retries the rotation instead of failing for good.
  current_.reset();
  // Shifts from the oldest down. With keepFiles_ 3, base.2 is removed, base.1 becomes base.2, then
  // the base file becomes base.1. Going downward keeps each rename from overwriting a file not yet
  // moved.
  for (int i = keepFiles_ - 1; i >= 1; --i) {
    std::string name = RotatedPath(basePath_, i);
    if (!Exists(name)) continue;
    auto moved = i == keepFiles_ - 1 ? Remove(name) : Rename(name, RotatedPath(basePath_, i + 1));
    if (!moved) return moved;
  }
  if (auto moved = Rename(basePath_, RotatedPath(basePath_, 1)); !moved) return moved;
  if (auto created = createCurrent(); !created) return created;
  // size_ is reset only after the new file exists. The failure paths above leave size_ as it was,
  // so the next write's shouldRotate asks for rotation again.
  size_ = 0;
  return {};
}

tl::expected<std::size_t, Error> FileRotator::Write(std::string_view line) {
  if (auto opened = setupCurrent(); !opened) return tl::unexpected(opened.error());
  if (shouldRotate()) {
    if (auto rotated = rotate(); !rotated) return tl::unexpected(rotated.error());
  }
  // current_ is set by now, because setupCurrent and rotate each return an error otherwise.
  auto written = current_->Write(line);
  if (!written.status) return tl::unexpected(written.status.error());
  size_ += static_cast<int64_t>(written.written);
  return written.written;
}

tl::expected<void, Error> FileRotator::Close() {
  if (!current_) return {};
  auto closed = current_->Close();
  current_.reset();
  return closed;
}

std::unique_ptr<FileRotator> NewFileRotator(std::string_view path, int64_t maxSize,
                                            std::chrono::nanoseconds maxAge, const Clock& clock) {
  // Picks the parent directory: "." for a bare name, "/" for a file at the root, otherwise
  // everything before the last slash. The directory is created only when stat reports it missing.
  auto slash = path.rfind('/');
  std::string_view dir_part = slash == std::string_view::npos ? std::string_view(".")
                              : slash == 0                    ? std::string_view("/")
                                                              : path.substr(0, slash);
  std::string dir(dir_part);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) MakeDirs(dir);
  return std::make_unique<FileRotator>(std::string(path), maxSize, maxAge, clock);
}

}  // namespace hullwatch::logger
