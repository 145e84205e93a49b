#include "interp/interp.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace orvanta::py::interp {

namespace {

constexpr bool kBuiltIn[kMechanisms] = {ORVANTA_INTERP_GIL_WATCH, ORVANTA_INTERP_DIRECT_LOG};
constexpr const char* kNames[kMechanisms] = {"gil_watch", "direct_log_writer"};

// Set once, by readSwitch, before any module's code runs; read from any thread.
std::atomic<bool> on[kMechanisms] = {};
std::atomic<bool> switchRead{false};

int index(Mechanism m) noexcept { return static_cast<int>(m); }

}  // namespace

bool enabled(Mechanism m) noexcept { return on[index(m)].load(std::memory_order_relaxed); }

void readSwitch() noexcept {
    if (switchRead.exchange(true)) return;
    const char* v = std::getenv("ORVANTA_PLAIN_PATHS");
    const bool plain = v && std::strcmp(v, "1") == 0;
    for (int i = 0; i < kMechanisms; ++i) on[i].store(kBuiltIn[i] && !plain, std::memory_order_relaxed);
}

const char* name(Mechanism m) noexcept { return kNames[index(m)]; }

bool finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

}  // namespace orvanta::py::interp
