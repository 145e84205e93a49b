// The one catch of the forced unwind by which the interpreter ends a thread
// at exit (interp.hpp says on which interpreters this is relied on).
#pragma once

#include <exception>
#include <utility>

namespace orvanta::py::interp {

// Runs fn(). A thread the interpreter ends inside it (pthread_exit, carried
// out as a forced unwind of the stack) calls park(), which never returns,
// instead of unwinding through the frames around; a C++ exception goes on
// as it was thrown.
//
// The unwind is told from a C++ exception by what it carries: nothing. It is
// no C++ exception, so std::current_exception() inside the handler is empty
// for it alone. Catching it by its ABI name instead would bind a reference
// to the object it does not have (a null reference, which the undefined
// behaviour sanitizer reports in every thread ended this way).
template <class Fn>
decltype(auto) parkingIfEnded(Fn&& fn, void (*park)() noexcept) {
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        if (!std::current_exception()) park();
        throw;
    }
}

}  // namespace orvanta::py::interp
