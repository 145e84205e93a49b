// The one place that meets the forced unwind by which the interpreter ends
// a thread at exit (interp.hpp says on which interpreters this is relied on).
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace orvanta::py::interp {

// Runs fn(). A thread the interpreter ends inside it (pthread_exit, carried
// out as a forced unwind of the stack) calls park(), which never returns,
// instead of unwinding through the frames around; a C++ exception goes on
// as it was thrown.
//
// The unwind is told from a C++ exception by what it leaves uncounted: no
// C++ throw starts it, so std::uncaught_exceptions() is what it was as fn
// began, where a C++ exception leaving fn makes it one more. It is met in a
// destructor, which the unwind runs as it passes, and never caught: a
// handler that caught it while the thread handles another exception (a
// script's exception described inside the catch block that took it) would
// end the process before its first line ran, and a catch by the unwind's
// ABI name binds a reference to an object it does not have (a null
// reference, which the undefined behaviour sanitizer reports).
template <class Fn>
decltype(auto) parkingIfEnded(Fn&& fn, void (*park)() noexcept) {
    struct ParkUnlessReturned {
        void (*park)() noexcept;
        int entered = std::uncaught_exceptions();
        bool returned = false;
        ~ParkUnlessReturned() {
            if (!returned && std::uncaught_exceptions() == entered) park();
        }
    } guard{park};
    using R = std::invoke_result_t<Fn>;
    static_assert(!std::is_reference_v<R>, "a result is handed back as a value");
    if constexpr (std::is_void_v<R>) {
        std::forward<Fn>(fn)();
        guard.returned = true;
    } else {
        auto r = std::forward<Fn>(fn)();
        guard.returned = true;
        return r;
    }
}

}  // namespace orvanta::py::interp
