// Core failures as Python exceptions, and Python exceptions that crossed the
// core as failure text.
#include <nanobind/stl/string.h>

#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>

#include "common/calling_python.hpp"
#include "common/interrupts.hpp"
#include "common/module_parts.hpp"
#include "interp/interp.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/host.hpp"

namespace orvanta::py {

namespace {

constexpr const char* kUnconvertible = "a value of a kind the operation cannot take was given or returned";

// A Python exception that crossed the core reads as Python shows it:
// "RuntimeError" and str() of it, not the traceback that what() holds.
std::optional<FailureText> describePythonError(const std::exception& e) {
    if (dynamic_cast<const std::bad_cast*>(&e)) return FailureText{"TypeError", kUnconvertible, 0};
    auto* pe = dynamic_cast<const nb::python_error*>(&e);
    if (!pe || !Py_IsInitialized() || interp::finalizing()) return std::nullopt;
    CallingPython py(CallingPython::PackagesOwn{});
    bool failed = false;
    try {
        nb::handle value = pe->value();
        // A script's exception class may have a metaclass of its own.
        const nb::object kind = py.getAttr(value.type(), nb::str("__name__"));
        return FailureText{nb::cast<std::string>(kind), nb::cast<std::string>(py.str(value)), 0};
    } catch (nb::python_error& inner) {
        inner.restore();
        failed = true;
    } catch (const base::Interrupted&) {
        // Its text raised a stop, kept for the caller.
    }
    // Sorted and reported through the scope: both run Python code (the
    // signal handlers' reading, the script's hook).
    if (failed && !keepIfInterrupt(py)) py.reportUnraisable(nb::str("orvanta failure text").ptr());
    return std::nullopt;
}

}  // namespace

// The Python exception a core failure reads as: the built-in of its kind
// with its text; an error number makes it the OSError subclass Python picks.
nb::object pythonException(const FailureText& f) {
    CallingPython py(CallingPython::PackagesOwn{});
    const nb::object builtins = py.import("builtins");
    if (f.errnum != 0 && f.text == text::errnoText(f.errnum))
        return py.callMethod(builtins, "OSError", f.errnum, std::strerror(f.errnum));
    nb::object cls = py.getAttrOr(builtins, nb::str(f.kind.c_str()), nb::none());
    if (!PyType_Check(cls.ptr()) || !PyType_IsSubtype((PyTypeObject*)cls.ptr(), (PyTypeObject*)PyExc_Exception))
        cls = py.getAttr(builtins, nb::str("RuntimeError"));
    // A kind whose constructor wants more than a text (UnicodeDecodeError)
    // reads as its nearest base that takes one.
    nb::str text(f.text.c_str(), f.text.size());
    nb::object e;
    const nb::tuple mro = py.tuple(py.getAttr(cls, nb::str("__mro__")));
    for (nb::handle base : mro) {
        try {
            e = py.call(base, text);
            break;
        } catch (nb::python_error&) {
            // Dropped: the next base is tried.
        }
    }
    if (!e.is_valid()) e = py.callMethod(builtins, "RuntimeError", text);
    if (f.errnum != 0) {
        const char* why = std::strerror(f.errnum);
        py.setAttr(e, nb::str("errno"), nb::int_(f.errnum));
        py.setAttr(e, nb::str("strerror"), nb::str(why));
    }
    return e;
}

void installFailureMapping() {
    setFailureDescriber(&describePythonError);
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        // A call that a stop cut short may end by the failure its family
        // code made of the stopped exchange: the stop is what the caller
        // gets, as it would from a call that returned, never the next call.
        if (restorePendingInterrupt()) return;
        try {
            std::rethrow_exception(p);
        } catch (const ValueError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const TypeError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        } catch (const KeyError& e) {
            PyErr_SetString(PyExc_KeyError, e.what());
        } catch (const AttributeError& e) {
            PyErr_SetString(PyExc_AttributeError, e.what());
        } catch (const std::bad_cast&) {
            // A conversion without a checked caster of its own: the kind, at
            // least, is Python's.
            PyErr_SetString(PyExc_TypeError, kUnconvertible);
        } catch (const ImportError& e) {
            PyErr_SetString(PyExc_ImportError, e.what());
        } catch (const Failure& e) {
            try {
                nb::object exc = pythonException(describeFailure(e));
                PyErr_SetObject((PyObject*)Py_TYPE(exc.ptr()), exc.ptr());
            } catch (nb::python_error& building) {
                building.restore();
            } catch (const base::Interrupted&) {
                // A stop raised while the exception was made: it ends the call.
                if (!restorePendingInterrupt()) PyErr_SetString(PyExc_RuntimeError, e.what());
            }
        }
    });
}

}  // namespace orvanta::py
