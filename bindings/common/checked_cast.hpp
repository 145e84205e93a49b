// Caller values that C++ needs as one kind. A value of another kind raises
// TypeError naming what was expected and what was given; text with no UTF-8
// form raises UnicodeEncodeError as str.encode raises it; an int too large
// for C++ raises OverflowError. (nanobind's own cast raises a bare cast
// failure that Python cannot read.)
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "common/calling_python.hpp"
#include "common/value_caster.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/ret_type.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// The UTF-8 of a str (or of a str subclass).
inline std::string utf8(nb::handle s) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (!data) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

template <class T>
inline constexpr bool isSharedPtr = false;
template <class T>
inline constexpr bool isSharedPtr<std::shared_ptr<T>> = std::is_class_v<T>;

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
        long long v = 0;
        if (PyLong_Check(h.ptr())) {
            v = PyLong_AsLongLong(h.ptr());
            if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        } else {
            CallingPython py;
            v = py.longLong(h);
        }
        if constexpr (sizeof(T) < sizeof(long long)) {
            if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
                v > static_cast<long long>(std::numeric_limits<T>::max())) {
                PyErr_Format(PyExc_OverflowError, "%s is out of range", what);
                throw nb::python_error();
            }
        }
        return static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        // True or False only, as nanobind reads a bool: no __bool__ runs.
        if (h.ptr() != Py_True && h.ptr() != Py_False) wrongKind(h, what, expected);
        return h.ptr() == Py_True;
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
        if (h.is_none()) return std::nullopt;
        return castAs<bool>(h, what, expected);
    } else if constexpr (std::is_same_v<T, double>) {
        // A float's own number runs no code; any other number's __float__
        // or __index__ is the script's, run the guarded way.
        if (PyFloat_Check(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
        const PyNumberMethods* number = Py_TYPE(h.ptr())->tp_as_number;
        if (!PyIndex_Check(h.ptr()) && !(number && number->nb_float)) wrongKind(h, what, expected);
        CallingPython py;
        return py.real(h);
    } else if constexpr (std::is_same_v<T, Value>) {
        return toValue(h);  // every object converts, as nanobind's caster has it
    } else if constexpr (std::is_base_of_v<nb::handle, T>) {
        // A nanobind type (nb::tuple) is its own type check.
        if (!nb::isinstance<T>(h)) wrongKind(h, what, expected);
        return nb::borrow<T>(h);
    } else {
        // What is left nanobind reads by the object's type, running none of
        // its code: an instance of a class the package binds (or a
        // shared_ptr of one), or a member of one of its enumerations (its
        // own type's, found by identity) or the exact int or str of one.
        static_assert(std::is_enum_v<T> || std::is_same_v<T, RetType> || isSharedPtr<T>,
                      "castAs reads this kind by the object's type only: give it a branch of its own");
        nb::object given = nb::borrow(h);
        if constexpr (std::is_enum_v<T>) {
            // Another number is read by its __index__, the script's, run the
            // guarded way (nanobind would drop what it raises).
            if (!nb::type<T>().is(h.type()) && !PyLong_CheckExact(h.ptr()) && !PyUnicode_CheckExact(h.ptr())) {
                if (!PyIndex_Check(h.ptr())) wrongKind(h, what, expected);
                CallingPython py;
                given = py.index(h);
            }
        }
        T out;
        if (nb::try_cast<T>(given, out)) return out;
        if (PyErr_Occurred()) throw nb::python_error();
        wrongKind(h, what, expected);
    }
}

}  // namespace orvanta::py
