// Caller values that C++ needs as one kind. A value of another kind raises
// TypeError naming what was expected and what was given; text with no UTF-8
// form raises UnicodeEncodeError as str.encode raises it; an int too large
// for C++ raises OverflowError. (nanobind's own cast raises a bare cast
// failure that Python cannot read.)
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "common/calling_python.hpp"
#include "orvanta/base/errors.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// The UTF-8 of a str (or of a str subclass).
inline std::string utf8(nb::handle s) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (!data) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

[[noreturn]] inline void wrongKind(nb::handle h, const char* what, const char* expected) {
    throw TypeError(std::string(what) + " must be " + expected + ", not " + Py_TYPE(h.ptr())->tp_name);
}

// `what` names the value for the message ("user_delay", "queryFWVer()'s
// result"), `expected` its kind as a reader says it ("str", "a number").
template <class T>
T castAs(nb::handle h, const char* what, const char* expected) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!PyUnicode_Check(h.ptr())) wrongKind(h, what, expected);
        return utf8(h);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (PyBool_Check(h.ptr()) || !PyIndex_Check(h.ptr())) wrongKind(h, what, expected);
        // An int's own value runs no code; any other object's __index__ is
        // the script's, run the guarded way.
        nb::object i = nb::borrow(h);
        if (!PyLong_Check(h.ptr())) {
            CallingPython py;
            i = py.index(h);
        }
        const long long v = PyLong_AsLongLong(i.ptr());
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        if constexpr (sizeof(T) < sizeof(long long)) {
            if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
                v > static_cast<long long>(std::numeric_limits<T>::max())) {
                PyErr_Format(PyExc_OverflowError, "%s is out of range", what);
                throw nb::python_error();
            }
        }
        return static_cast<T>(v);
    } else {
        T out;
        if (nb::try_cast<T>(h, out)) return out;
        if (PyErr_Occurred()) throw nb::python_error();
        wrongKind(h, what, expected);
    }
}

}  // namespace orvanta::py
