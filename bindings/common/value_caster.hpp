// Conversion between the core's Value and Python objects: None, bool, int,
// float, str, bytes, list, tuple, dict and enumeration members map to their
// Python kind; core objects to their bound class; anything else travels as
// the Python object itself.
#pragma once

#include <nanobind/nanobind.h>

#include "orvanta/base/value.hpp"

namespace orvanta::py {

namespace nb = nanobind;

Value toValue(nb::handle obj);
nb::object fromValue(const Value& v);

}  // namespace orvanta::py

namespace nanobind::detail {

template <>
struct type_caster<orvanta::Value> {
    NB_TYPE_CASTER(orvanta::Value, const_name("object"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            value = orvanta::py::toValue(src);
            return true;
        } catch (python_error& e) {
            e.discard_as_unraisable("orvanta value conversion");
            return false;
        } catch (...) {
            return false;
        }
    }

    static handle from_cpp(const orvanta::Value& v, rv_policy, cleanup_list*) noexcept {
        try {
            return orvanta::py::fromValue(v).release();
        } catch (python_error& e) {
            e.restore();
            return handle();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
            return handle();
        }
    }
};

}  // namespace nanobind::detail
