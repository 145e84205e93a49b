// Signals that arrive while a thread waits on an instrument. The core has no
// interpreter; the bindings install a check that runs the host's signal
// handlers. A wait that a signal interrupts (EINTR) asks it: when it says
// stop, the exchange ends with a failure at once and the host raises the
// handler's exception to the caller; otherwise the wait resumes with the
// time it had left, as the host's own sockets do.
#pragma once

#include <exception>

// Both checks are installed by the host (orvanta/host.hpp).
namespace orvanta::base {

// Runs the host's signal handlers; true stops the call (the host keeps its
// exception pending for the caller).
using InterruptCheck = bool (*)() noexcept;

// Asks the installed check; false when none is installed.
bool interruptRequested() noexcept;

// Whether the calling thread's call was stopped and the host still keeps the
// exception it raises when the call returns. It must answer at once,
// without the interpreter lock.
using StopPendingCheck = bool (*)() noexcept;

// Asks the installed check; false when none is installed.
bool stopPending() noexcept;

// Asked before every step of a call (an exchange, an attempt of one, a
// request, an interface of a scan): whether the call is to stop there. A
// stop kept (stopPending), or a signal that cut no wait short, whose handler
// has not run yet: it came while the thread was busy between two waits, or
// went to another thread. The handlers then run here (interruptRequested),
// on the thread the host runs them on, as they would between two steps of
// the host's own code. That takes the host's interpreter lock, which a busy
// thread of the host may keep for a whole switch interval, so it is asked
// at most once per kLookEveryMs of the call, counting from the call's start
// (callBegins) or the last look, and after a look that waited for the lock
// not before nine times that wait has passed (at most 200 ms): the waits
// take at most a tenth of the call. A call's first step asks only
// stopPending, as a loop of the host's own socket calls runs a handler
// between two calls, not before the first.
bool stopBeforeStep() noexcept;

// How often, at most, a step asks the host (the lock waits look as often).
inline constexpr int kLookEveryMs = 20;

// Called by the host as a call into the core begins on this thread.
void callBegins() noexcept;

// Thrown by a wait that a stop cut short (a wait on an instrument, or for a
// lock held by another thread). `streamCut` says a command went out only in
// part, so the stream no longer starts a line.
struct Interrupted : std::exception {
    explicit Interrupted(bool cut = false) : streamCut(cut) {}
    const char* what() const noexcept override { return "interrupted by a signal"; }
    bool streamCut;
};

}  // namespace orvanta::base
