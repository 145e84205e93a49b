// Caller values ordered as the host orders numbers. The host has no order
// for complex numbers: `1 <= 3+0j` raises TypeError. NumPy's complex
// scalars are complex numbers, yet NumPy orders them by their parts, so a
// check made with them would pass a value no range holds and send its text
// ("(3+0j)") to an instrument; every ordering an operation asks for goes
// through here, which refuses any complex number as the host refuses its own.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "orvanta/base/errors.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// A complex number that is no real one: the host's complex and its
// subclasses, and what is registered as a complex number alone (NumPy's
// complex scalars of every width).
inline bool isComplexNumber(PyObject* o) {
    if (PyComplex_Check(o)) return true;
    if (PyLong_Check(o) || PyFloat_Check(o) || PyUnicode_Check(o)) return false;
    static PyObject* const complexType = nb::module_::import_("numbers").attr("Complex").inc_ref().ptr();
    static PyObject* const realType = nb::module_::import_("numbers").attr("Real").inc_ref().ptr();
    const int isComplex = PyObject_IsInstance(o, complexType);
    if (isComplex < 0) throw nb::python_error();
    if (isComplex == 0) return false;
    const int isReal = PyObject_IsInstance(o, realType);
    if (isReal < 0) throw nb::python_error();
    return isReal == 0;
}

// a <op> b for op one of Py_LT, Py_LE, Py_GT, Py_GE (or Py_EQ, Py_NE, which
// complex numbers have): what the comparison raises is raised.
inline bool hostCompare(nb::handle a, nb::handle b, int op) {
    const bool ordering = op != Py_EQ && op != Py_NE;
    if (ordering && (isComplexNumber(a.ptr()) || isComplexNumber(b.ptr()))) {
        static constexpr const char* kSymbols[] = {"<", "<=", "==", "!=", ">", ">="};
        throw TypeError(std::string("'") + kSymbols[op] + "' not supported between instances of '" +
                        Py_TYPE(a.ptr())->tp_name + "' and '" + Py_TYPE(b.ptr())->tp_name + "'");
    }
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

}  // namespace orvanta::py
