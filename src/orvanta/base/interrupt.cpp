#include "orvanta/base/interrupt.hpp"
#include "orvanta/host.hpp"

#include <atomic>
#include <chrono>

namespace orvanta::base {

namespace {
std::atomic<InterruptCheck> installed{nullptr};
std::atomic<StopPendingCheck> pendingCheck{nullptr};
using Clock = std::chrono::steady_clock;
// When this thread's call began or last asked the host before a step.
thread_local Clock::time_point lastLook{};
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

void callBegins() noexcept { lastLook = Clock::now(); }

bool stopBeforeStep() noexcept {
    if (stopPending()) return true;
    // The host ran its code up to the call, and a signal that came meanwhile
    // has its handler run where the host runs it, as before its own first
    // socket call. Between two looks a signal waits at most kLookEveryMs;
    // a call of many short exchanges beside a busy thread of the host pays
    // one wait for the interpreter lock per look, not one per exchange.
    const Clock::time_point now = Clock::now();
    if (now - lastLook < std::chrono::milliseconds(kLookEveryMs)) return false;
    const bool stop = interruptRequested();
    lastLook = Clock::now();
    return stop;
}

}  // namespace orvanta::base
