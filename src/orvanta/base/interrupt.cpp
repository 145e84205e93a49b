#include "orvanta/base/interrupt.hpp"
#include "orvanta/host.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace orvanta::base {

namespace {
std::atomic<InterruptCheck> installed{nullptr};
std::atomic<StopPendingCheck> pendingCheck{nullptr};
using Clock = std::chrono::steady_clock;
constexpr Clock::duration kLookEvery = std::chrono::milliseconds(kLookEveryMs);
// The longest gap between two looks, however long the last one waited.
constexpr Clock::duration kLongestGap = std::chrono::milliseconds(200);
// When this thread's call may next ask the host before a step.
thread_local Clock::time_point nextLook{};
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

void callBegins() noexcept { nextLook = Clock::now() + kLookEvery; }

bool stopBeforeStep() noexcept {
    if (stopPending()) return true;
    // The host ran its code up to the call, and a signal that came meanwhile
    // has its handler run where the host runs it, as before its own first
    // socket call. Between two looks a signal waits at most kLookEvery, or
    // kLongestGap after a look that waited long: a call of many short
    // exchanges beside a busy thread of the host pays one wait for the
    // interpreter lock a look, not one an exchange, and the next look comes
    // at least nine such waits later, so the waits take at most a tenth of
    // the call.
    const Clock::time_point now = Clock::now();
    if (now < nextLook) return false;
    const bool stop = interruptRequested();
    const Clock::time_point after = Clock::now();
    nextLook = after + std::clamp<Clock::duration>((after - now) * 9, kLookEvery, kLongestGap);
    return stop;
}

}  // namespace orvanta::base
