// A Python callable as the web bridge's host callback. It is called with the
// interpreter lock taken, so a core caller on any thread may hand commands
// over; copies share the callable, and the last one lets go of it under the
// lock.
#pragma once

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include <memory>
#include <string>

#include "common/calling_python.hpp"
#include "common/value_caster.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/comm/web_connection.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// A strong reference that may be dropped without the interpreter lock held.
class PyCallable {
public:
    explicit PyCallable(nb::handle fn) : fn_(fn.inc_ref().ptr()) {}
    // The last reference may run a __del__.
    ~PyCallable() {
        if (!Py_IsInitialized()) return;
        CallingPython py;
        py.release(nb::steal(fn_));
    }
    PyCallable(const PyCallable&) = delete;
    PyCallable& operator=(const PyCallable&) = delete;
    nb::handle get() const { return fn_; }

private:
    PyObject* fn_;
};

struct PyWebCallback {
    std::shared_ptr<PyCallable> fn;

    RetType operator()(const std::string& sn, const Value& cmd, RspType rspType) const {
        // What stops a call (KeyboardInterrupt, SystemExit, a signal
        // handler's exception) is the caller's, as it is over the LAN: the
        // call keeps it and throws comm::Interrupted, so the exchange ends as
        // a stopped one, which no family code takes for a failure of the
        // host. Any other exception travels as python_error through the core
        // back to the caller.
        CallingPython py;
        nb::object ret = py.call(fn->get(), nb::str(sn.data(), sn.size()), fromValue(cmd), rspType);
        RetType out;
        if (!nb::try_cast<RetType>(ret, out))
            throw ::orvanta::comm::WebResultError(
                fmt::format("web_callback must return RetType, not {}", Py_TYPE(ret.ptr())->tp_name));
        return out;
    }
};

// None gives no callback.
inline ::orvanta::comm::WebCallback toWebCallback(nb::handle fn) {
    if (fn.is_none()) return {};
    return PyWebCallback{std::make_shared<PyCallable>(fn)};
}

}  // namespace orvanta::py
