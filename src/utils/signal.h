#pragma once
// HandleSignals: waits for the first SIGINT or SIGTERM and runs a callback once.

#include <functional>

namespace hullwatch::utils {

// Subscribes to SIGINT and SIGTERM, waits for the first, logs it, calls `callback` once, then
// restores the default action so that a second signal ends the process at once. Blocks the
// calling thread until the first signal; call it from a thread of its own.
void HandleSignals(const std::function<void()>& callback);

// The usual description of a signal ("interrupt", "terminated"), as the log shows it.
const char* SignalName(int signo);

}  // namespace hullwatch::utils
