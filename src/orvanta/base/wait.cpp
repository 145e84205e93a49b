#include "orvanta/base/wait.hpp"
#include "orvanta/host.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

namespace orvanta::wait {

namespace {
std::atomic<Hook> installed{nullptr};

// Threads stopped for good; never freed, since they never end (and a waiter
// may ask while the process's statics are destroyed).
std::atomic<bool> anyStopped{false};
std::mutex& stoppedGuard() {
    static auto* m = new std::mutex();
    return *m;
}
std::vector<std::thread::id>& stoppedThreads() {
    static auto* v = new std::vector<std::thread::id>();
    return *v;
}

// How often a waiter looks whether the holder stopped for good meanwhile.
constexpr auto kLookAgain = std::chrono::milliseconds(base::kLookEveryMs);

struct Waiting {
    std::unique_lock<OwnedMutex>* held;
    bool stoppable = false;
    bool givenUp = false;
    bool stopped = false;
};

// Each look ends at a time of the system clock: a wait until a time of the
// steady clock goes through a call (pthread_mutex_clocklock) that the thread
// checker of the sanitizer builds does not see, so it would take the lock for
// not held. A clock set back meanwhile only makes that one look longer.
void waitUnlessStopped(void* p) {
    auto& w = *static_cast<Waiting*>(p);
    while (!w.held->try_lock_until(std::chrono::system_clock::now() + kLookAgain)) {
        if (stoppedForGood(w.held->mutex()->holder())) {
            w.givenUp = true;
            return;
        }
        if (w.stoppable && (base::stopPending() || base::interruptRequested())) {
            w.stopped = true;
            return;
        }
    }
}
}  // namespace

void setHook(Hook hook) { installed.store(hook); }

void blocking(void (*wait)(void*), void* arg) {
    if (Hook h = installed.load()) h(wait, arg);
    else wait(arg);
}

void stoppingForGood() noexcept {
    try {
        std::lock_guard g(stoppedGuard());
        stoppedThreads().push_back(std::this_thread::get_id());
        anyStopped.store(true, std::memory_order_release);
    } catch (...) {  // no memory left: its locks are waited for as before
    }
}

bool stoppedForGood(std::thread::id t) noexcept {
    if (t == std::thread::id() || !anyStopped.load(std::memory_order_acquire)) return false;
    try {
        std::lock_guard g(stoppedGuard());
        const auto& stopped = stoppedThreads();
        return std::find(stopped.begin(), stopped.end(), t) != stopped.end();
    } catch (...) {
        return false;
    }
}

namespace {
std::unique_lock<OwnedMutex> lockOwned(OwnedMutex& m, bool stoppable) {
    std::unique_lock<OwnedMutex> held(m, std::try_to_lock);
    if (held.owns_lock()) return held;
    Waiting w{&held, stoppable};
    if (stoppedForGood(m.holder())) w.givenUp = true;
    else if (stoppable && base::stopPending()) w.stopped = true;
    else blocking(&waitUnlessStopped, &w);
    if (w.givenUp) throw HeldForGood();
    if (w.stopped) throw base::Interrupted();
    return held;
}
}  // namespace

std::unique_lock<OwnedMutex> lock(OwnedMutex& m) { return lockOwned(m, false); }

std::unique_lock<OwnedMutex> lockUnlessStopped(OwnedMutex& m) { return lockOwned(m, true); }

std::unique_lock<OwnedMutex> lockForTeardown(OwnedMutex& m) {
    try {
        return lockOwned(m, false);
    } catch (const HeldForGood&) {
        return std::unique_lock<OwnedMutex>(m, std::defer_lock);
    }
}

}  // namespace orvanta::wait
