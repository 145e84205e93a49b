// A binding frame's relation to the interpreter's exit: where a thread
// that comes back to the bindings once the package has closed for exit
// parks, and how core code calling in from a thread of its own takes the
// interpreter lock (counted in, so that the exiting thread waits for it).
// Python code itself is called through CallingPython (calling_python.hpp),
// which is built on these.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "interp/forced_unwind.hpp"

namespace orvanta::py {

namespace nb = nanobind;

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

template <class Fn>
decltype(auto) withGil(Fn&& fn) {
    HeldGil held;
    // Ended inside fn while the interpreter finalises: the lock is not this
    // thread's any more, so it must not be given back.
    return interp::parkingIfEnded(std::forward<Fn>(fn), parkForever);
}

}  // namespace orvanta::py
