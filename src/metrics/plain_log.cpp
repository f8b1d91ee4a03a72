/*
 * Formats each message with a local timestamp and passes the whole line either to a writer
 * installed with SetPlainLogWriter or to standard error. One leaked mutex guards both the writer
 * slot and every write. Lines from concurrent scrapes therefore never interleave, and swapping the
 * writer waits for any line in progress.
 */
#include "metrics/plain_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace hullwatch::metrics {
namespace {

std::mutex& Mu() {
  static std::mutex* mu = new std::mutex;  // leaked: collectors may still log at exit
  return *mu;
}

PlainLogWriter& Writer() {
  // Leaked for the same reason as the mutex; an empty function here means standard error.
  static PlainLogWriter* writer = new PlainLogWriter;
  return *writer;
}

void WriteStderr(std::string_view line) {
  while (!line.empty()) {
    // Loops because write may take only part of the line; EINTR retries, and any other error drops
    // the rest.
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string FormatPlainLine(std::chrono::system_clock::time_point now, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  line.append(message);
  // An empty message still gets a line feed, giving a line with just the stamp.
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void PlainLog(std::string_view message) {
  std::string line = FormatPlainLine(std::chrono::system_clock::now(), message);
  std::lock_guard lock(Mu());
  try {
    // Checked on every call, so a writer swapped in takes effect from the next line.
    if (Writer()) {
      Writer()(line);
      return;
    }
  } catch (...) {
    // A failing test writer must not take a scrape down; fall through to stderr.
  }
  WriteStderr(line);
}

PlainLogWriter SetPlainLogWriter(PlainLogWriter writer) {
  std::lock_guard lock(Mu());
  PlainLogWriter previous = std::move(Writer());
  Writer() = std::move(writer);
  return previous;
}

}  // namespace hullwatch::metrics
