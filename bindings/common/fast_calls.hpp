// The two calls that run once per exchange with an instrument, and so are
// kept off nanobind's general argument handling: a device operation reached
// through the service by serial number (`service.<op>(sn, ...)`), and a
// programming's progress callback. Public CPython API only.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/exit_guard.hpp"
#include "common/interrupts.hpp"
#include "common/release.hpp"
#include "orvanta/base/log.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// ---- forwarders ---------------------------------------------------------------------

// What a forwarder does when called: `owner` and `name` are the ones it was
// made with (both alive for the call), the arguments come as a vectorcall
// gives them. Returns a new reference, or nullptr with a Python error set;
// it must not let a C++ exception out.
using ForwardCall = PyObject* (*)(PyObject* owner, PyObject* name, PyObject* const* args, std::size_t nargsf,
                                  PyObject* kwnames);

// Makes the type of the forwarders (`<module>.<typeName>`), whose calls go
// straight to `call` through the vectorcall protocol: no argument tuple, no
// keyword dict, no overload resolution. Its repr is "<reprPrefix NAME>".
// Made once per module, under the interpreter lock; the type lives as long
// as the module.
nb::handle makeForwarderType(nb::module_& m, const char* typeName, const char* doc, const char* reprPrefix,
                             ForwardCall call);

// Raises the AttributeError Python would raise for a dunder name: a class
// whose __getattr__ forwards every other name calls this first, so copying,
// pickling and introspection see a plain object.
void refuseAnyDunder(nb::handle owner, nb::handle name);

// The value of `owner.<name>` for a name the owner's type and instance dict
// lack, as a class's `__getattr__` gives it: a new forwarder of
// `forwarderType` (made by makeForwarderType) holding both.
nb::object forwarderFor(nb::handle forwarderType, nb::handle owner, nb::handle name);

// The UTF-8 text of the str `s` (a name or a serial number of a forwarded
// call), which the str keeps. Throws what the encoding raises (a lone
// surrogate).
inline std::string_view utf8View(PyObject* s) {
    Py_ssize_t len = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s, &len);
    if (!data) throw nb::python_error();
    return {data, static_cast<std::size_t>(len)};
}

// ---- the owner's attribute look-up -------------------------------------------------

// What an owner class's `__getattr__` gives for `name`: a new reference, or
// nullptr with a Python error set.
using MissingAttribute = PyObject* (*)(PyObject* owner, PyObject* name);

// `__getattr__(func_name)` of an owner class whose names that the usual
// look-up does not find are answered by `missing`: a method taking its one
// argument by position or keyword (METH_FASTCALL | METH_KEYWORDS).
PyObject* callMissing(PyObject* owner, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      MissingAttribute missing);

template <MissingAttribute missing>
PyObject* ownerGetAttrMethod(PyObject* owner, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return callMissing(owner, args, nargs, kwnames, missing);
}

// The type slots (nb::type_slots) of such an owner class: its `__getattr__`.
// The class must then be handed to useOwnGetattr once made.
template <MissingAttribute missing>
const PyType_Slot* attributeOwnerSlots() {
    static PyMethodDef methods[] = {
        {"__getattr__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ownerGetAttrMethod<missing>)),
         METH_FASTCALL | METH_KEYWORDS, "__getattr__($self, func_name)\n--\n\nThe value of a name the object lacks."},
        {nullptr, nullptr, 0, nullptr}};
    static const PyType_Slot slots[] = {{Py_tp_methods, methods}, {0, nullptr}};
    return slots;
}

// Assigns the class's `__getattr__` to it again, as a class statement
// would have: the interpreter then looks attributes up with its own
// dispatcher for `__getattr__` (the generic look-up, then `__getattr__` for
// a name it does not find), which a class made from slots does not get.
void useOwnGetattr(nb::handle type);

// ---- progress callbacks ----------------------------------------------------------------

// Runs a long operation without the interpreter lock, keeping this thread's
// state so that a callback made from the operation on this thread takes the
// lock back with it directly (PyEval_RestoreThread) instead of looking the
// state up each time. Nests: the inner one gives the outer's state back.
class ReleasedForCallbacks {
public:
    ReleasedForCallbacks();
    ~ReleasedForCallbacks();
    ReleasedForCallbacks(const ReleasedForCallbacks&) = delete;
    ReleasedForCallbacks& operator=(const ReleasedForCallbacks&) = delete;

private:
    RaisePending raise_;  // first: raises what the hand-over kept
    log::Batched logRecords_;  // hands over after the state is restored
    PyThreadState* previous_;
    LockLetGo letGo_;
};

// The interpreter lock for one callback: with the state a
// ReleasedForCallbacks of this thread let go, or through PyGILState when
// the call comes from any other thread or from outside such a scope. The
// callback itself is called through a CallingPython inside it, which hands
// what the operation logged so far to Python's logging first.
class CallbackLock {
public:
    CallbackLock();
    ~CallbackLock();
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;

private:
    CallingIn in_;  // first: counted out after the lock is given back
    PyThreadState* state_;
    std::optional<HeldGil> gil_;
};

// Calls the callable held in `slot` as fn(stage, done, total), under the
// interpreter lock (a CallbackLock): the slot is read only once the lock is
// held, so it may be set by others between events. The stage's text object
// is made once per distinct stage and kept for the process. Nothing is
// called when the slot is empty or falsy (None); a raising truth value or
// call throws nb::python_error.
void callProgress(const nb::object& slot, std::string_view stage, std::uint64_t done, std::uint64_t total);

}  // namespace orvanta::py
