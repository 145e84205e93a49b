// Taking the interpreter lock back after C++ work (common/release.hpp), and
// the GIL watch (interp.hpp).
//
// CPython's own wait for the lock sleeps until the holder lets go and wakes
// one sleeper, which must then be scheduled before it can run: with several
// threads returning from instruments at once, each hand-over costs a wake-up
// (tens of microseconds on a virtual machine) and a woken thread often finds
// the lock taken again by one that never slept. Where the watch is built in
// and on, a thread of ours coming back watches the lock instead and asks for
// it once it looks free; one thread of ours at a time watches, yielding its
// processor between looks. The others wait their turn: yielding for a short
// while, then asleep until the watcher hands the turn on, so that a thread
// is ready to watch as soon as the lock is taken. A watch is short: past it,
// the watcher asks for the lock as CPython does and sleeps in its wait (the
// holder wakes it as it lets go), so a thread that holds the lock long
// (Python code running for a whole switch interval) is still asked to let
// go; a thread that waited its turn past a longest wait asks at once too.
//
// A watch pays only while the lock goes round between threads that each
// hold it briefly. Python code that keeps running holds it until a waiter
// in the interpreter's wait asks it to let go, a switch interval after
// that waiter began to wait: a watch then only puts that off, and on a
// loaded machine each look gives the processor to other processes for a
// scheduler's turn (milliseconds), so that the watcher, when it gets the
// lock, runs late behind them too. So a watch that sees the lock stay with
// one thread for longer than a few of our turns stops and asks, and a
// thread back while that same thread holds the lock asks at once, until
// the holder shows itself one of ours by coming back here itself.
#include <Python.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/release.hpp"
#include "interp/interp.hpp"

extern "C" int orvanta_interp_lock_state(void);
extern "C" const void* orvanta_interp_lock_holder(void);
extern "C" unsigned long orvanta_interp_lock_switches(void);

namespace orvanta::py {

namespace {

using Clock = std::chrono::steady_clock;

// The watch: yielding between looks, for several threads' turns with the
// lock (tens of microseconds each), a twenty-fifth of a switch interval.
constexpr auto kWatch = std::chrono::microseconds(200);
// The wait for the turn to watch, yielding between looks before sleeping:
// as long as a watch. A thread several turns back in line (eight threads
// back from instruments at once, each holding the lock 10-20 us) is then
// still awake when its turn comes; a sleeper costs the one handing the turn
// on a futex call under the lock, and itself tens of microseconds to wake.
constexpr auto kShortWait = std::chrono::microseconds(200);
// The longest a thread waits for its turn to watch, a tenth of a switch
// interval; past it, it asks for the lock as CPython does.
constexpr auto kLongestWait = std::chrono::microseconds(500);
// How long the lock may stay with one thread before a watch stops: a few
// of our threads' turns with it.
constexpr auto kStill = std::chrono::microseconds(50);

// The thread (its state, only compared) a watch last saw keep the lock
// past kStill; nullptr when none, or once that thread came back here.
std::atomic<const void*> longHolder{nullptr};

// 1 while a thread of ours has the turn to watch (or to ask, past its
// watch); a thread waiting for the turn sleeps on it and is woken as the
// turn is given back.
std::atomic<int> watching{0};

// Threads of ours waiting for their turn to watch. Past one a processor
// less one (with the watcher, one a processor), a thread asks for the lock
// at once as CPython does: more would only take processors from the threads
// that hold or watch it.
std::atomic<unsigned> waitingTurn{0};

// A child made by fork() has only the thread that forked: a turn another
// thread held, or its place in the wait, would never be given back there.
const int forgetTurnsInChild = pthread_atfork(nullptr, nullptr, [] {
    watching.store(0, std::memory_order_relaxed);
    waitingTurn.store(0, std::memory_order_relaxed);
    longHolder.store(nullptr, std::memory_order_relaxed);
});

unsigned mostWaiting() {
    static const unsigned most = std::max(1u, std::thread::hardware_concurrency()) - 1;
    return most;
}

int lockState() noexcept {
    return interp::enabled(interp::Mechanism::GilWatch) ? orvanta_interp_lock_state() : -1;
}

// Yields between looks until `done` or `end`; the clock is read at every
// look, as a look may take a scheduler's turn on a loaded machine.
template <class Done>
bool yieldUntil(Clock::time_point end, Done done) {
    for (;;) {
        if (done()) return true;
        sched_yield();
        if (Clock::now() >= end) return done();
    }
}

bool takeTurn() {
    return watching.load(std::memory_order_relaxed) == 0 && watching.exchange(1, std::memory_order_acquire) == 0;
}

// The turn to watch: looked for while yielding for a short wait, then
// slept for until it is given back, up to the longest wait.
bool waitForTurn(Clock::time_point start) {
    if (yieldUntil(start + kShortWait, takeTurn)) return true;
    for (;;) {
        watching.wait(1, std::memory_order_relaxed);
        if (takeTurn()) return true;
        if (Clock::now() >= start + kLongestWait) return false;
    }
}

// While the interpreter finalises, it ends any other thread that asks for
// the lock by unwinding its stack as a cancellation does; through our
// callers (destructors, which may not throw) that unwinding aborts the
// process as it exits. Such a thread sleeps instead until the process ends,
// as the interpreter's own later versions leave it: one back from an
// operation holds none of our locks; one in a progress callback keeps its
// operation's.
void restore(PyThreadState* state) noexcept {
    try {
        PyEval_RestoreThread(state);
    } catch (...) {  // the unwinding: all that leaves this C function
        parkForever();
    }
}

// One thread of ours watches the lock; true once this one has taken it.
bool watchedTakeBack(PyThreadState* state) {
    const bool turn = waitingTurn.fetch_add(1, std::memory_order_relaxed) < mostWaiting() && waitForTurn(Clock::now());
    waitingTurn.fetch_sub(1, std::memory_order_relaxed);
    if (!turn) return false;
    // Past the watch the thread sleeps in the interpreter's own wait,
    // which the holder wakes as it lets go.
    const Clock::time_point start = Clock::now();
    const unsigned long switches = orvanta_interp_lock_switches();
    const void* holder = orvanta_interp_lock_holder();
    bool still = false;
    yieldUntil(start + kWatch, [&] {
        if (orvanta_interp_lock_state() != 1) return true;
        still = orvanta_interp_lock_switches() == switches && Clock::now() >= start + kStill;
        return still;
    });
    if (still && orvanta_interp_lock_holder() == holder) longHolder.store(holder, std::memory_order_relaxed);
    // The turn is kept while asking, so that the next watcher sees the lock
    // taken rather than asking too and sleeping.
    restore(state);
    watching.store(0, std::memory_order_release);
    watching.notify_one();
    return true;
}

}  // namespace

void reacquireGil(PyThreadState* state) noexcept {
    // Not while the interpreter finalises (the state reads -1 then): a
    // thread it ends while it asks would leave the turn taken.
    const int locked = lockState();
    if (locked == -1) return restore(state);
    const void* longOne = longHolder.load(std::memory_order_relaxed);
    if (longOne == state) longHolder.compare_exchange_strong(longOne, nullptr, std::memory_order_relaxed);
    else if (longOne && longOne == orvanta_interp_lock_holder()) return restore(state);
    if (locked == 1 && watchedTakeBack(state)) return;
    restore(state);
}

}  // namespace orvanta::py

// For the tests: whether some thread holds the interpreter lock, as the
// watch reads it (-1 where the watch is not built in or is off), and the
// threads of ours waiting their turn to watch, and one more while a thread
// holds the turn (watching, or asking past the watch).
extern "C" __attribute__((visibility("default"))) int orvanta_interpreter_lock_held(void) {
    return orvanta::py::lockState();
}

extern "C" __attribute__((visibility("default"))) int orvanta_gil_watchers(void) {
    return static_cast<int>(orvanta::py::waitingTurn.load() + orvanta::py::watching.load());
}
