// Waiting for a lock whose holder may be calling into the host interpreter
// (the log sink, a web host's callback). The bindings install a hook that
// lets the interpreter run while a thread waits, so a waiter that holds the
// interpreter lock never stops the holder from finishing. It also gives the
// point a time-out ends at.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace orvanta::wait {

using Hook = void (*)(void (*wait)(void*), void* arg);

// Installed once by the bindings; without one, waits run directly.
void setHook(Hook hook);
// Runs wait(arg) through the hook.
void blocking(void (*wait)(void*), void* arg);

// Takes `m`, waiting through the hook only when another thread holds it.
template <class M>
std::unique_lock<M> lock(M& m) {
    std::unique_lock<M> l(m, std::try_to_lock);
    if (!l.owns_lock()) blocking([](void* p) { static_cast<std::unique_lock<M>*>(p)->lock(); }, &l);
    return l;
}

// The longest wait in seconds (about 31 years): well inside what the steady
// clock counts in nanoseconds.
inline constexpr double kLongestWait = 1e9;

// The point `seconds` from now on the steady clock. A time-out too large for
// the clock's count of nanoseconds, or no number, waits as good as forever
// instead of overflowing it; a negative one has ended.
inline std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    const double s = std::isfinite(seconds) ? std::clamp(seconds, 0.0, kLongestWait) : kLongestWait;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace orvanta::wait
