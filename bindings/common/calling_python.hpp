// The interpreter lock for a call from the core into Python code: a callback,
// a class or a connection a script supplies, a __repr__. What this thread
// logged so far is handed to Python's logging first, so it comes before
// anything the called code logs, and while the lock is held records go out
// as they are made (the opposite of Released, release.hpp).
#pragma once

#include <nanobind/nanobind.h>

#include <cxxabi.h>

#include <utility>

#include "common/release.hpp"
#include "orvanta/base/log.hpp"

namespace orvanta::py {

namespace nb = nanobind;

class CallingPython {
public:
    CallingPython() = default;
    CallingPython(const CallingPython&) = delete;
    CallingPython& operator=(const CallingPython&) = delete;

private:
    HeldGil gil_;  // declared first: held before the hand-over
    log::CallOut callOut_;
};

// A call from a binding's frame into Python code that a script or a model
// supplies, or that runs Python functions (an operation reached by name, a
// store's operation, a callback, a model's hook, logging): `call` makes it
// and owns nothing itself while Python code runs (a C API call, or
// nanobind's call of an attribute with arguments it converts itself); a
// Python error is raised as `call` raises it, or left set with nullptr back.
// Once the package has closed for exit, another thread than the exiting one
// parks here instead (parkIfClosed). A thread the interpreter ends inside
// the call all the same (its Python code asks for the lock back while the
// interpreter finalises, and the interpreter unwinds its stack) parks here
// too, before any frame of ours around the call gives back a reference
// without the lock.
template <class Call>
decltype(auto) callOut(Call&& call) noexcept(noexcept(call())) {
    parkIfClosed();
    try {
        return std::forward<Call>(call)();
    } catch (abi::__forced_unwind&) {
        parkForever();
    }
}

// callable(*args) through callOut, the arguments made (and held) by the
// caller first; raises the call's Python error.
template <class... A>
nb::object callOutWith(nb::handle callable, const A&... args) {
    PyObject* stack[] = {nullptr, args.ptr()...};
    PyObject* result = callOut([&] {
        return PyObject_Vectorcall(callable.ptr(), stack + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    });
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace orvanta::py
