// Interrupts (KeyboardInterrupt, SystemExit, a signal handler's exception)
// raised while a call hands its records over, or while the core waits: kept
// for the call, and raised as it returns.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>

namespace orvanta::py {

namespace nb = nanobind;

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

// Raises, as it ends, the interrupt kept on this thread (see above), unless
// it ends by an exception. A failure of the core then gives way to it (the
// failure translator raises the interrupt instead); a Python exception
// leaves it to the next call, which raises it. A call into the
// core that keeps the interpreter lock throughout declares one, since its
// records reach Python's logging as they are made and an interrupt kept
// meanwhile would otherwise wait for some later call (and every interrupt
// after it be dropped, the first one kept being the one raised).
class RaisePending {
public:
    RaisePending() = default;
    explicit RaisePending(bool armed) : armed_(armed) {}
    ~RaisePending() noexcept(false) {
        if (armed_ && std::uncaught_exceptions() == entered_ && interruptPending()) raisePendingInterrupt();
    }
    RaisePending(const RaisePending&) = delete;
    RaisePending& operator=(const RaisePending&) = delete;

private:
    int entered_ = std::uncaught_exceptions();
    bool armed_ = true;
};

}  // namespace orvanta::py
