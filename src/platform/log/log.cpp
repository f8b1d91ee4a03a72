/*
 * Implements the process-wide logger. The level check reads an atomic threshold without locking.
 * Each accepted line is built into an Entry, then formatted and written while the state's mutex is
 * held, so the setters cannot swap the formatter or output partway through a line. Exceptions and
 * write errors are caught and reported on stderr after the lock is released. The state is
 * allocated once and never freed, and its built-in stderr output is used whenever no other output
 * is set.
 */
#include "platform/log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>

#include "platform/log/os_file.h"
#include "platform/log/text_formatter.h"

namespace hullwatch::platform::log {
namespace {

// Writes straight to descriptor 2 and loops over short writes; a zero-byte write becomes EIO so
// the loop cannot spin forever.
class StderrOutput final : public Output {
 public:
  tl::expected<std::size_t, text::Error> Write(std::string_view line) override {
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return tl::unexpected(PathError("write", "/dev/stderr", n < 0 ? errno : EIO));
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  int Fd() const override { return STDERR_FILENO; }
};

// Read on every call without the mutex, so a filtered-out line costs one atomic load.
constinit std::atomic<int> g_threshold{static_cast<int>(Level::Info)};

struct State {
  std::mutex mu;
  StderrOutput stderr_output;
  // Starts at the embedded stderr output; SetOutput(nullptr) points it back here.
  Output* output = &stderr_output;
  std::unique_ptr<Formatter> formatter = std::make_unique<TextFormatter>();
  bool report_caller = false;
};

// Never destroyed: threads may still log while the process ends.
State& state() {
  // The function-local static is initialised only once, even when several threads make their first
  // call at the same moment.
  static State* s = new State();
  return *s;
}

// The report of a line that could not be written; best effort, since stderr is all there is.
void Report(std::string_view what) {
  std::string text = "Failed to write to log, ";
  text += what;
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up silently on an error or a zero-byte write, since there is nowhere else to report
    // it.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

namespace detail {

bool Enabled(Level level) {
  // Lower ranks are more severe. With the threshold at Info (4), Warn (3) passes and Debug (5) is
  // dropped.
  return static_cast<int>(level) <= g_threshold.load(std::memory_order_relaxed);
}

void Log(Level level, const std::source_location& loc, std::string message, Fields fields) {
  std::string failure;
  try {
    Entry entry;
    entry.level = level;
    // The time is taken before the lock, so it records the call rather than the moment the mutex
    // became free.
    entry.time = std::chrono::system_clock::now();
    entry.message = std::move(message);
    entry.fields = std::move(fields);
    State& s = state();
    std::lock_guard lock(s.mu);
    // report_caller is read under the lock because the mutex guards it.
    if (s.report_caller) entry.caller = Caller{loc.file_name(), loc.line()};
    // The descriptor comes from the output this line is written to, so the formatter's terminal
    // test sees the real destination.
    entry.output_fd = s.output->Fd();
    std::string line = s.formatter->Format(entry);
    auto written = s.output->Write(line);
    if (!written) failure = written.error().Text();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  // Runs after the lock_guard has been destroyed, and writes to stderr directly rather than
  // through the configured output.
  if (!failure.empty()) Report(failure);
}

}  // namespace detail

void FieldLogger::Log(Level level, Format message) const {
  if (!detail::Enabled(level)) return;
  try {
    // Building the message string and copying fields_ for the by-value parameters can throw before
    // detail::Log's own try block begins, so that failure is caught here.
    detail::Log(level, message.loc, std::string(message.text), fields_);
  } catch (...) {
    Report("out of memory");
  }
}

void SetLevel(Level level) {
  g_threshold.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level GetLevel() { return static_cast<Level>(g_threshold.load(std::memory_order_relaxed)); }

void SetOutput(Output* output) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.output = output != nullptr ? output : &s.stderr_output;
}

void SetFormatter(std::unique_ptr<Formatter> formatter) {
  // A null formatter is ignored and the current one is kept, so Format never runs through a null
  // pointer.
  if (!formatter) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  s.formatter = std::move(formatter);
}

void SetReportCaller(bool on) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.report_caller = on;
}

}  // namespace hullwatch::platform::log
