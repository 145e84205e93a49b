// Results written back into a caller's nested lists, for the operations
// that have an output argument (the engine's corrected phases).
#pragma once

#include <nanobind/nanobind.h>

#include "common/value_caster.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// Puts the leaves of `v` into the caller's nested lists in place, where the
// caller's list has a slot for them.
inline void assignLeaves(nb::handle target, const Value& v) {
    if (!PyList_Check(target.ptr()) || !v.isList()) return;
    const auto& items = v.asList();
    // A replaced leaf's finaliser is the caller's code and may shorten the
    // list: its length is read again for every slot.
    for (std::size_t i = 0; i < items.size() && static_cast<Py_ssize_t>(i) < PyList_GET_SIZE(target.ptr()); ++i) {
        if (items[i].isList()) {
            nb::object slot = nb::borrow(PyList_GET_ITEM(target.ptr(), static_cast<Py_ssize_t>(i)));
            assignLeaves(slot, items[i]);
            continue;
        }
        // The list takes the new leaf's reference.
        if (PyList_SetItem(target.ptr(), static_cast<Py_ssize_t>(i), fromValue(items[i]).release().ptr()) < 0)
            throw nb::python_error();
    }
}

}  // namespace orvanta::py
