#pragma once
// HandleSignals: waits for the first SIGINT or SIGTERM and runs a callback once.

#include <functional>
#include <memory>

namespace hullwatch::utils {

// A subscription to SIGINT and SIGTERM: from its creation on, such a signal is queued instead of
// taking its default action.
struct SignalQueue;
std::shared_ptr<SignalQueue> SubscribeSignals();

// Waits for the first SIGINT or SIGTERM, logs it, calls `callback` once, then restores the
// default action so that a second signal ends the process at once. Subscribes itself unless given
// a subscription made earlier (so that no signal slips between starting a thread and its wait).
// Blocks the calling thread until the first signal; call it from a thread of its own.
void HandleSignals(const std::function<void()>& callback,
                   std::shared_ptr<SignalQueue> queue = nullptr);

// The usual description of a signal ("interrupt", "terminated"), as the log shows it.
const char* SignalName(int signo);

}  // namespace hullwatch::utils
