// The one way a binding lets go of the interpreter lock while C++ works:
// a scope (Released), a call (released(fn)) or a whole .def (ReleasedCall).
// Calls into a device go through DeviceCall (args.hpp), which is built on it
// and takes the device's lock only once the interpreter lock is let go. The
// lock is taken back through reacquireGil (interp/gil_watch.cpp).
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "common/exit_guard.hpp"
#include "common/interrupts.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// Takes the interpreter lock back with `state`; waits for a holder to let
// go by watching the lock for a short while before sleeping on it.
void reacquireGil(PyThreadState* state) noexcept;

// The interpreter lock let go for the length of a call into the core, and
// taken back as it ends: the core's interrupt check counts from here
// (callBegins), and once the package has closed for exit a thread other
// than the exiting one parks as it comes back (parkIfClosed).
class LockLetGo {
public:
    LockLetGo() : state_((base::callBegins(), PyEval_SaveThread())) {}
    ~LockLetGo() {
        reacquireGil(state_);
        parkIfClosed();
    }
    LockLetGo(const LockLetGo&) = delete;
    LockLetGo& operator=(const LockLetGo&) = delete;
    PyThreadState* state() const { return state_; }

private:
    PyThreadState* state_;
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
    LockLetGo release_;
};

// The core's wait hook (wait::setHook): a wait on a lock or a connection by
// a thread that holds the interpreter lock lets it go meanwhile.
void releaseWhileWaiting(void (*wait)(void*), void* arg);

template <class Fn>
decltype(auto) released(Fn&& fn) {
    Released scope;
    return std::forward<Fn>(fn)();
}

// For a .def whose parameters nanobind converts by itself.
using ReleasedCall = nb::call_guard<Released>;

}  // namespace orvanta::py
