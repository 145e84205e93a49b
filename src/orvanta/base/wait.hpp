// Waiting for a lock whose holder may be calling into the host interpreter
// (the log sink, a web host's callback). The bindings install a hook that
// lets the interpreter run while a thread waits, so a waiter that holds the
// interpreter lock never stops the holder from finishing. It also gives the
// point a time-out ends at.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"

namespace orvanta::wait {

// The hook the host installs (setHook, orvanta/host.hpp); without one, waits
// run directly.
using Hook = void (*)(void (*wait)(void*), void* arg);

// Runs wait(arg) through the hook.
void blocking(void (*wait)(void*), void* arg);

// Takes `m`, waiting through the hook only when another thread holds it.
template <class M>
std::unique_lock<M> lock(M& m) {
    std::unique_lock<M> l(m, std::try_to_lock);
    if (!l.owns_lock()) blocking([](void* p) { static_cast<std::unique_lock<M>*>(p)->lock(); }, &l);
    return l;
}

// ---- locks a thread stopped for good holds ---------------------------------------

// A thread the host stops for good says so first: as the host exits it
// leaves a thread that would run its code again asleep until the process
// ends, and whatever that thread holds is never let go.
void stoppingForGood() noexcept;
// Whether `t` said so (never for the id of no thread).
bool stoppedForGood(std::thread::id t) noexcept;

// A recursive lock that knows the thread holding it, so that a waiter can
// tell a holder that will let go from one stopped for good. Taken as
// std::recursive_mutex is, and through lock() below where a wait may come.
class OwnedMutex {
public:
    void lock() {
        m_.lock();
        entered();
    }
    bool try_lock() {
        if (!m_.try_lock()) return false;
        entered();
        return true;
    }
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& t) {
        if (!m_.try_lock_until(t)) return false;
        entered();
        return true;
    }
    void unlock() {
        if (--depth_ == 0) holder_.store(std::thread::id(), std::memory_order_release);
        m_.unlock();
    }
    // The holder as last seen, the id of no thread when free. Read without
    // the lock it may be out of date, except for a holder stopped for good:
    // that one holds it until the process ends.
    std::thread::id holder() const noexcept { return holder_.load(std::memory_order_acquire); }

private:
    void entered() noexcept {
        if (depth_++ == 0) holder_.store(std::this_thread::get_id(), std::memory_order_release);
    }

    std::recursive_timed_mutex m_;
    std::atomic<std::thread::id> holder_{};
    int depth_ = 0;  // changed by the holder only
};

// What a wait for a lock held by a thread stopped for good ends with; reads
// as RuntimeError.
struct HeldForGood : Failure {
    HeldForGood() : Failure("RuntimeError", "the lock is held by a thread stopped as the process exits") {}
};

// Takes `m` as lock() above does, but never waits for a holder stopped for
// good: throws HeldForGood at once when it holds `m`, or as soon as it
// stops while this thread waits.
std::unique_lock<OwnedMutex> lock(OwnedMutex& m);

// Takes `m` as lock() above does, where a wait for it is part of a call the
// host may stop (Ctrl-C): before waiting, and at each look while it waits,
// the waiter asks the host (base::stopPending, base::interruptRequested);
// when it says stop, throws base::Interrupted with `m` not taken. The holder
// may be in an exchange with a slow instrument or in a host's callback that
// takes seconds, and a stop ends the whole call, its waits included.
std::unique_lock<OwnedMutex> lockUnlessStopped(OwnedMutex& m);

// Takes `m` for a destructor or a teardown, which must not throw from a
// wait: as lock() above, but a holder stopped for good gives back a lock
// not taken (that holder never runs again, so the teardown goes on without
// it; check owns_lock()). A stop never ends the wait: a signal that comes
// meanwhile stays the host's, raised once the teardown is done.
std::unique_lock<OwnedMutex> lockForTeardown(OwnedMutex& m);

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
