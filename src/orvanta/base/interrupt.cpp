#include "orvanta/base/interrupt.hpp"

#include <atomic>

namespace orvanta::base {

namespace {
std::atomic<InterruptCheck> installed{nullptr};
}  // namespace

void setInterruptCheck(InterruptCheck check) noexcept { installed.store(check); }

bool interruptRequested() noexcept {
    const InterruptCheck check = installed.load();
    return check != nullptr && check();
}

}  // namespace orvanta::base
