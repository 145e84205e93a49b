// The one way a binding lets go of the interpreter lock while C++ works:
// a scope (Released), a call (released(fn)) or a whole .def (ReleasedCall).
// Calls into a device go through DeviceCall (args.hpp), which is built on it
// and takes the device's lock only once the interpreter lock is let go. The
// lock is taken back through reacquireGil (interp/gil_watch.cpp).
#pragma once

#include <nanobind/nanobind.h>

#include <cxxabi.h>

#include <exception>
#include <utility>

#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// Takes the interpreter lock back with `state`; waits for a holder to let
// go by watching the lock for a short while before sleeping on it.
void reacquireGil(PyThreadState* state) noexcept;

// Sleeps until the process ends: a thread the interpreter ends while it
// finalises does so instead of unwinding through C++ frames (destructors and
// noexcept functions would abort the process as it exits). The thread is
// marked stopped for good first, so that no one waits for the locks it holds
// (wait::lock).
[[noreturn]] void parkForever() noexcept;

// Where a thread comes back to the bindings once the package has closed for
// exit (closeForExit): the lock let go, another thread than the exiting one
// parks there, before it touches an object, unless it is inside a call
// counted in (which the exiting thread waits for); a thread the interpreter
// could end while the frames around it hold references (its Python code
// asking for the lock back as the interpreter finalises) is never let on.
// Nothing before the package closes. With or without the lock.
void parkIfClosed() noexcept;

// The interpreter lock for core code calling in from a thread that may not
// hold it (the log sink, callbacks), for the duration of fn(). A thread the
// interpreter ends as it takes the lock, or while fn's Python code takes it
// back, parks (parkForever) rather than unwinding through our frames.
PyGILState_STATE ensureGil() noexcept;
template <class Fn>
decltype(auto) withGil(Fn&& fn);

// Core code calling into Python from a thread of its own choosing counts
// itself in for the length of the call. Once the interpreter has begun to
// exit (its exit functions run, see closeForExit), another thread parks
// instead, with the lock let go: at exit only daemon threads are left, and
// the interpreter would end one whose Python code asks for the lock back by
// unwinding its stack through our frames, whose destructors give back
// references without the lock and whose noexcept frames abort the process.
// The exiting thread waits for the calls counted in to end first.
class CallingIn {
public:
    CallingIn();
    ~CallingIn();
    CallingIn(const CallingIn&) = delete;
    CallingIn& operator=(const CallingIn&) = delete;
};

// What the exit function the package registers with Python's atexit as it is
// imported runs, once a compiled module was loaded: from now on, other
// threads calling in park, and the calls counted in are waited for (the
// lock let go meanwhile, for at most a few seconds).
void closeForExit() noexcept;

// nb::gil_scoped_acquire as withGil takes it: a scope ended by the
// interpreter ending the thread (the lock not this thread's as it ends)
// parks instead of giving back a lock it does not hold.
class HeldGil {
public:
    HeldGil() : state_(ensureGil()) {}
    ~HeldGil() {
        if (!PyGILState_Check()) parkForever();
        PyGILState_Release(state_);
    }
    HeldGil(const HeldGil&) = delete;
    HeldGil& operator=(const HeldGil&) = delete;

private:
    CallingIn in_;  // first: counted out after the lock is given back
    PyGILState_STATE state_;
};

// Exceptions raised while a call hands its records over that are no failure
// of logging (KeyboardInterrupt, SystemExit, a signal handler's exception)
// are kept, one per thread, and raised to the caller when the call returns.
// With an error set: keeps it and clears it when it is such an exception
// (true), else leaves it set (false).
bool keepIfInterrupt() noexcept;
// Whether this thread has one kept.
bool interruptPending() noexcept;
// Sets the kept exception as the current error and throws nb::python_error;
// nothing when none is kept.
void raisePendingInterrupt();
// Sets the kept exception as the current error, without throwing: whether
// one was kept. For the failure translator, where a call that a stop cut
// short ends by a failure of the core.
bool restorePendingInterrupt() noexcept;
// Whether `value` is an exception raised from the kept slot during the
// RaisedInterrupts scope around it (the service's forwarding hands it on
// instead of answering with a failure).
bool isRaisedInterrupt(PyObject* value) noexcept;

// The span in which isRaisedInterrupt can answer: what is raised from the
// kept slot meanwhile on this thread is remembered, and let go of as the
// outermost such scope ends. Nothing is remembered outside one, so a script
// that caught an interrupt holds the only references to it (and to the
// frames its traceback runs through). Made and ended with the interpreter
// lock held.
class RaisedInterrupts {
public:
    RaisedInterrupts() noexcept;
    ~RaisedInterrupts();
    RaisedInterrupts(const RaisedInterrupts&) = delete;
    RaisedInterrupts& operator=(const RaisedInterrupts&) = delete;
};

// Raises, as it ends, the interrupt kept on this thread (see above). A call
// ending by an exception raises it all the same, since nothing kept
// outlives its call: the outermost scope hands it over (raiseScopeEnds). A
// failure of the core then gives way to it (the failure translator raises
// the interrupt instead); a Python exception is its context, where the
// binding catches it (raiseStopOverError), else Python raises the stop at
// its next check. A call into the
// core that keeps the interpreter lock throughout declares one, since its
// records reach Python's logging as they are made and an interrupt kept
// meanwhile would otherwise wait for some later call.
void raiseScopeBegins() noexcept;
void raiseScopeEnds(bool handOver) noexcept;
// With the error set that a call caught as it ended: replaces it by the
// stop the call kept or handed over, the error chained as its context.
// Whether there was one.
bool raiseStopOverError() noexcept;
class RaisePending {
public:
    RaisePending() { raiseScopeBegins(); }
    // Unarmed: a stop kept meanwhile is not thrown from here but handed over
    // as by an exception (a constructor that must not fail once it made
    // its object).
    explicit RaisePending(bool armed) : armed_(armed) { raiseScopeBegins(); }
    ~RaisePending() noexcept(false) {
        const bool byException = std::uncaught_exceptions() != entered_;
        raiseScopeEnds(byException || !armed_);
        if (armed_ && !byException && interruptPending()) raisePendingInterrupt();
    }
    RaisePending(const RaisePending&) = delete;
    RaisePending& operator=(const RaisePending&) = delete;

private:
    int entered_ = std::uncaught_exceptions();
    bool armed_ = true;
};

// Nothing inside may touch a Python object: arguments are read before, and
// results are converted after. An interrupt kept while the records were
// handed over is raised as the scope ends, or handed over when it ends by an
// exception or was made with KeepPending (see RaisePending).
class Released {
public:
    struct KeepPending {};
    Released() = default;
    explicit Released(KeepPending) : raise_(false) {}
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    RaisePending raise_;  // first: ends after the records are handed over
    // Declared before the lock is let go, so it ends after the lock is back:
    // what the work logged is handed to Python's logging in one go.
    log::Batched logRecords_;
    struct Release {
        Release() : state((base::callBegins(), PyEval_SaveThread())) {}
        ~Release() {
            reacquireGil(state);
            parkIfClosed();
        }
        PyThreadState* state;
    } release_;
};

template <class Fn>
decltype(auto) released(Fn&& fn) {
    Released scope;
    return std::forward<Fn>(fn)();
}

template <class Fn>
decltype(auto) withGil(Fn&& fn) {
    HeldGil held;
    try {
        return std::forward<Fn>(fn)();
    } catch (abi::__forced_unwind&) {
        // Ended inside fn while the interpreter finalises: the lock is not
        // this thread's any more, so it must not be given back.
        parkForever();
    }
}

// For a .def whose parameters nanobind converts by itself.
using ReleasedCall = nb::call_guard<Released>;

}  // namespace orvanta::py
