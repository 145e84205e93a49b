// The Python override of a C++ hook, with its result read as the hook's
// kind: a result of another kind raises TypeError naming the hook, what it
// must return and what it returned, where nanobind's own cast would raise a
// bare cast failure. What the operation logged before the hook reaches
// Python's logging before the hook runs. A hook is a call out of the
// bindings (CallingPython): once the package has closed for exit, another
// thread than the exiting one parks before it (before the trampoline takes
// the interpreter lock), and one the interpreter ends inside it parks there.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/trampoline.h>

#include <string>
#include <type_traits>

#include "common/calling_python.hpp"
#include "common/checked_cast.hpp"

namespace orvanta::py {

template <class R>
R hookResult(nb::handle result, const char* hook, const char* expected) {
    if constexpr (std::is_void_v<R>) {
        (void)result, (void)hook, (void)expected;
    } else {
        const std::string what = std::string(hook) + "()'s result";
        return castAs<R>(result, what.c_str(), expected);
    }
}

}  // namespace orvanta::py

// As NB_OVERRIDE_NAME, with `expected` the result's kind for the message.
#define ORVANTA_OVERRIDE_NAME(name, expected, func, ...)                         \
    using nb_ret_type = decltype(NBBase::func(__VA_ARGS__));                     \
    constexpr uint64_t nb_hash = nanobind::detail::str_hash(name);               \
    ::orvanta::py::parkIfClosed();                                               \
    nanobind::detail::ticket nb_ticket(nb_trampoline, name, nb_hash, false);     \
    if (nb_ticket.key.is_valid()) {                                              \
        ::orvanta::py::CallingPython nb_py;                                      \
        return ::orvanta::py::hookResult<nb_ret_type>(                           \
            nb_py.callMethod(nb_trampoline.base(), nb_ticket.key __VA_OPT__(,) __VA_ARGS__), name, expected); \
    } else                                                                       \
        return NBBase::func(__VA_ARGS__)

// As NB_OVERRIDE_PURE_NAME, likewise.
#define ORVANTA_OVERRIDE_PURE_NAME(name, expected, func, ...)                    \
    using nb_ret_type = decltype(NBBase::func(__VA_ARGS__));                     \
    constexpr uint64_t nb_hash = nanobind::detail::str_hash(name);               \
    ::orvanta::py::parkIfClosed();                                               \
    nanobind::detail::ticket nb_ticket(nb_trampoline, name, nb_hash, true);      \
    ::orvanta::py::CallingPython nb_py;                                          \
    return ::orvanta::py::hookResult<nb_ret_type>(                               \
        nb_py.callMethod(nb_trampoline.base(), nb_ticket.key __VA_OPT__(,) __VA_ARGS__), name, expected)
