// Interrupts (KeyboardInterrupt, SystemExit, a signal handler's exception)
// raised while a call hands its records over, or while the core waits: kept
// for the call, and raised as it returns.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>

namespace orvanta::py {

namespace nb = nanobind;

class CallingPython;

// Exceptions raised while a call hands its records over that are no failure
// of logging (KeyboardInterrupt, SystemExit, a signal handler's exception)
// are kept, one per thread, and raised to the caller when the call returns.
// With an error set: keeps it and clears it when it is such an exception
// (true), else leaves it set (false). CallingPython's calls sort what the
// Python code they run raises this way, once: a stop is kept and thrown as
// base::Interrupted, anything else stays a Python error.
bool keepIfInterrupt(const CallingPython& py) noexcept;
// Moves the error set into this thread's kept slot: any error, or with
// `onlyInterrupts` only what stops a call (else it stays set). Whether it
// was taken. Kinds merge as the stop contract says (comm/waits.hpp): a
// repeat of a kind kept merges into it, another kind replaces it (the kept
// one its context), and once a SystemExit is kept every later stop merges
// into it: an exit request stands. What it makes and lets go of (an error
// set by its class alone, a merged repeat and the frames its traceback
// holds) goes through `py`.
bool keepError(const CallingPython& py, bool onlyInterrupts) noexcept;
// For a binding that catches the Python error of code it ran by other means
// than CallingPython's calls (a conversion of its own): sorted as those
// calls sort it, a stop kept and thrown as base::Interrupted; anything else
// returns, `e` as it was.
void throwIfStop(nb::python_error& e);
// Whether this thread has one kept.
bool interruptPending() noexcept;
// Runs the Python signal handlers due, through `py`: whatever they raise
// (whatever kind of callable they are) is the caller's, kept (keepError).
void runSignalHandlers(const CallingPython& py) noexcept;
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

}  // namespace orvanta::py
