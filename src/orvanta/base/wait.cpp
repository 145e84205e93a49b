#include "orvanta/base/wait.hpp"

#include <atomic>

namespace orvanta::wait {

namespace {
std::atomic<Hook> installed{nullptr};
}  // namespace

void setHook(Hook hook) { installed.store(hook); }

void blocking(void (*wait)(void*), void* arg) {
    if (Hook h = installed.load()) h(wait, arg);
    else wait(arg);
}

}  // namespace orvanta::wait
