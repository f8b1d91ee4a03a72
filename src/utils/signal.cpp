#include "utils/signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/log/log.h"
#include "platform/text/errno_text.h"

namespace hullwatch::utils {

namespace log = platform::log;
namespace {

// The handler only writes the signal number to a pipe, which is async-signal-safe; the watcher
// thread reads it. Until the handler is installed the default action applies.
int g_pipe_write = -1;

extern "C" void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  [[maybe_unused]] auto n = write(g_pipe_write, &b, 1);
  errno = saved;
}

void SetAction(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

const char* SignalName(int signo) {
  switch (signo) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return strsignal(signo);
  }
}

struct SignalQueue {
  int read_fd = -1;
};

std::shared_ptr<SignalQueue> SubscribeSignals() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    log::Errorf("signal subscription failed: %v", platform::text::ErrnoText(errno));
    return nullptr;
  }
  g_pipe_write = fds[1];
  SetAction(OnSignal);
  return std::make_shared<SignalQueue>(SignalQueue{fds[0]});
}

void HandleSignals(const std::function<void()>& callback, std::shared_ptr<SignalQueue> queue) {
  std::once_flag once;
  if (queue == nullptr) queue = SubscribeSignals();
  if (queue == nullptr) return;

  unsigned char signo = 0;
  ssize_t n;
  do {
    n = read(queue->read_fd, &signo, 1);
  } while (n < 0 && errno == EINTR);

  log::Infof("service received signal: %v", std::string(SignalName(signo)));
  std::call_once(once, callback);

  // End the subscription before releasing the queue, so a later signal takes the default action.
  SetAction(SIG_DFL);
  close(queue->read_fd);
  // The write end stays open: a handler that was already running may still write to it.
}

}  // namespace hullwatch::utils
