#include "wraps.hpp"

namespace orvanta::py {

void wrapsLike(nb::handle wrapper, nb::handle func) {
    // Cached once imported; imported only when a first operation is wrapped.
    static PyObject* updateWrapper = nullptr;
    static PyObject* signature = nullptr;
    if (!updateWrapper) {
        updateWrapper = nb::module_::import_("functools").attr("update_wrapper").inc_ref().ptr();
        signature = nb::module_::import_("inspect").attr("signature").inc_ref().ptr();
    }
    nb::handle update(updateWrapper), signatureOf(signature);
    update(wrapper, func);
    // The signature func carries when it has one, else the one derived from
    // it; a callable without one keeps the wrapper's own.
    try {
        nb::setattr(wrapper, "__signature__", signatureOf(func));
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    }
}

}  // namespace orvanta::py
