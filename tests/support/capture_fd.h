#pragma once
// Redirects a descriptor (stdout, stderr) into a temp file for the life of the object.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace hullwatch::testkit {

class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    char tmpl[] = "/tmp/hw_capture_XXXXXX";
    file_ = mkstemp(tmpl);
    unlink(tmpl);
    fflush(nullptr);
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  ~CaptureFd() {
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(file_);
  }
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;

  // Everything written so far.
  std::string Text() const {
    fflush(nullptr);
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    while ((n = pread(file_, buf, sizeof buf, off)) > 0) {
      out.append(buf, n);
      off += n;
    }
    return out;
  }

 private:
  int fd_;
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace hullwatch::testkit
