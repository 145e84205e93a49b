// Python callables that take over a store's save, deletion or load: the
// store hands its request as a map, the callable gets its entries as keyword
// arguments and answers with a RetType. The interpreter is taken for the
// call only, so the store may hold its own lock meanwhile.
#pragma once

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include <memory>

#include "common/calling_python.hpp"
#include "common/value_caster.hpp"
#include "common/web_callback.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/ret_type.hpp"

namespace orvanta::py::tables {

namespace nb = nanobind;

inline RetType resultOf(const nb::object& ret, const char* what) {
    RetType out;
    if (!nb::try_cast<RetType>(ret, out))
        throw TypeError(fmt::format("{} must return RetType, not {}", what, Py_TYPE(ret.ptr())->tp_name));
    return out;
}

struct PyKwargsCallback {
    std::shared_ptr<PyCallable> fn;
    RetType operator()(const Value& payload) const {
        CallingPython py;
        (void)payload.asMap();  // a request that is no map is refused as before
        nb::object kwargs = fromValue(payload);  // its entries, a dict
        return resultOf(py.callWith(fn->get(), nb::tuple(), kwargs), "callback");
    }
};

}  // namespace orvanta::py::tables
