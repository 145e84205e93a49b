// The one way a binding lets go of the interpreter lock while C++ works:
// a scope (Released), a call (released(fn)) or a whole .def (ReleasedCall).
// Calls into a device go through DeviceCall (args.hpp), which is built on it
// and takes the device's lock only once the interpreter lock is let go. The
// lock is taken back through reacquireGil (interp/gil_watch.cpp).
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "orvanta/base/log.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// Takes the interpreter lock back with `state`; waits for a holder to let
// go by watching the lock for a short while before sleeping on it.
void reacquireGil(PyThreadState* state) noexcept;

// Nothing inside may touch a Python object: arguments are read before, and
// results are converted after.
class Released {
public:
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    // Declared first, so it ends last: what the work logged is handed to
    // Python's logging in one go once the interpreter lock is back.
    log::Batched logRecords_;
    struct Release {
        Release() : state(PyEval_SaveThread()) {}
        ~Release() { reacquireGil(state); }
        PyThreadState* state;
    } release_;
};

template <class Fn>
decltype(auto) released(Fn&& fn) {
    Released scope;
    return std::forward<Fn>(fn)();
}

// For a .def whose parameters nanobind converts by itself.
using ReleasedCall = nb::call_guard<Released>;

}  // namespace orvanta::py
