#include "orvanta/base/interrupt.hpp"
#include "orvanta/host.hpp"

#include <atomic>
#include <utility>

namespace orvanta::base {

namespace {
std::atomic<InterruptCheck> installed{nullptr};
std::atomic<StopPendingCheck> pendingCheck{nullptr};
// Set as a call of the host's begins, cleared by its first step.
thread_local bool callBegun = false;
}  // namespace

void setInterruptCheck(InterruptCheck check) noexcept { installed.store(check); }

bool interruptRequested() noexcept {
    const InterruptCheck check = installed.load();
    return check != nullptr && check();
}

void setStopPendingCheck(StopPendingCheck check) noexcept { pendingCheck.store(check); }

bool stopPending() noexcept {
    const StopPendingCheck check = pendingCheck.load();
    return check != nullptr && check();
}

void callBegins() noexcept { callBegun = true; }

bool stopBeforeStep() noexcept {
    if (stopPending()) return true;
    // The first step of a call: the host ran its code up to the call, and
    // a signal that came meanwhile has its handler run where the host runs
    // it, as before its own first socket call. Not asking here spares a call
    // of one exchange the interpreter lock, which a busy thread of the host
    // may hold for a whole switch interval.
    if (std::exchange(callBegun, false)) return false;
    return interruptRequested();
}

}  // namespace orvanta::base
