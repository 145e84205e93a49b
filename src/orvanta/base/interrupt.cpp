#include "orvanta/base/interrupt.hpp"
#include "orvanta/host.hpp"

#include <atomic>

namespace orvanta::base {

namespace {
std::atomic<InterruptCheck> installed{nullptr};
std::atomic<StopPendingCheck> pendingCheck{nullptr};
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

bool stopBeforeStep() noexcept { return stopPending() || interruptRequested(); }

}  // namespace orvanta::base
