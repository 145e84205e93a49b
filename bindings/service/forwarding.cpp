// service.<operation>(sn, ...): the forwarder a name the service lacks
// gives, and the call that finds the device by serial number (the core's
// routing) and calls its operation with the other arguments.
#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../common/args.hpp"
#include "../common/calling_python.hpp"
#include "../common/fast_calls.hpp"
#include "../common/interrupts.hpp"
#include "../common/value_caster.hpp"
#include "orvanta/base/errors.hpp"
#include "service_binding.hpp"

namespace orvanta::servicebind {

namespace {

// What service.<name> gives for a name the service does not have: a
// forwarder (common/fast_calls.hpp) that finds the device by serial number
// and calls its <name>. A new one for every look-up.
nb::handle forwarderType;

nb::object argsText(PyObject* const* args, Py_ssize_t n, PyObject* kwnames) {
    nb::object positional = nb::steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(positional.ptr(), i, Py_NewRef(args[i]));
    nb::dict keywords;
    const Py_ssize_t k = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < k; ++i) keywords[PyTuple_GET_ITEM(kwnames, i)] = nb::handle(args[n + i]);
    return nb::make_tuple(nb::repr(positional), nb::repr(keywords));
}

// The attribute call of a forwarded operation; where it goes, the core
// decides. Arguments come as a vectorcall gives them and are never written.
nb::object forward(nb::handle service, nb::handle opName, PyObject* const* args, std::size_t nargsf,
                   PyObject* kwnames) {
    OrvantaService& s = *nb::inst_ptr<OrvantaService>(service);
    // A name holding a lone surrogate has no UTF-8 text; it is shown with
    // the surrogate escaped, and found or not as any other name.
    std::string escaped;
    std::string_view name;
    Py_ssize_t nameSize = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(opName.ptr(), &nameSize)) {
        name = std::string_view(utf8, static_cast<std::size_t>(nameSize));
    } else {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
        PyErr_Clear();
        nb::object bytes = nb::steal(PyUnicode_AsEncodedString(opName.ptr(), "utf-8", "backslashreplace"));
        if (!bytes.is_valid()) throw nb::python_error();
        escaped.assign(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
        name = escaped;
    }
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t k = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (s.logger().enabled(log::DEBUG)) {
        nb::object shown = argsText(args, n, kwnames);
        s.logger().debug("Calling func: '{}()' with {} and {}", name, text(shown[0]), text(shown[1]));
    }
    try {
        PyObject* sn = n > 0 ? args[0] : nullptr;
        Py_ssize_t snAt = -1;  // the keyword sn among kwnames
        for (Py_ssize_t i = 0; i < k; ++i) {
            int same = PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, i), "sn");
            if (same == 0) snAt = i;
        }
        if (snAt >= 0) sn = args[n + snAt];

        OrvantaService::ForwardSn key;
        std::string shown;
        key.given = sn != nullptr;
        if (sn) {
            // A str is true when it is not empty (a subclass may say otherwise).
            key.isTrue = PyUnicode_CheckExact(sn) ? PyUnicode_GET_LENGTH(sn) != 0 : py::truthArg(sn);
            key.isText = PyUnicode_Check(sn);
            if (key.isText) {
                key.text = py::utf8View(sn);
            } else if (key.isTrue) {
                if (PyObject_Hash(sn) == -1) throw nb::python_error();  // a key the table could never hold
                shown = text(sn);
                key.text = shown;
            }
        }
        auto routed = s.route(key);
        if (auto* refusal = std::get_if<RetType>(&routed)) return nb::cast(std::move(*refusal));
        const auto& found = std::get<OrvantaService::Routed>(routed);
        // The device's object, held for the call by the routing's own
        // reference when the table holds one, else by `holder`.
        std::shared_ptr<Object> holder;
        void* inTable = found.hostObject ? found.hostObject->foreignHandle() : nullptr;
        nb::handle devObj =
            inTable ? nb::handle(static_cast<PyObject*>(inTable)) : tableDeviceObject(s, found.device, holder);
        py::CallingPython py{py::CallingPython::ScriptsCall{}};
        // A model's own look-up may run Python code too.
        nb::object method = py.getAttrOr(devObj, opName, nb::handle());
        if (!method.is_valid()) return nb::cast(s.forwardNoOperation(name));
        const Py_ssize_t rest = n > 0 ? n - 1 : 0;
        // The serial number is not forwarded; the other arguments are, in
        // their order, in an array of our own with one slot in front, where
        // a bound method may put its object for the call instead of copying
        // the arguments into a new array.
        const Py_ssize_t given = rest + (snAt < 0 ? k : k - 1);
        constexpr Py_ssize_t kOnStack = 16;
        PyObject* small[kOnStack + 1];
        std::vector<PyObject*> large;
        PyObject** stack = small;
        if (given > kOnStack) {
            large.resize(static_cast<std::size_t>(given) + 1);
            stack = large.data();
        }
        for (Py_ssize_t i = 0; i < rest; ++i) stack[1 + i] = args[1 + i];
        nb::object names;
        if (snAt < 0) {
            for (Py_ssize_t i = 0; i < k; ++i) stack[1 + rest + i] = args[n + i];
        } else if (k > 1) {
            names = nb::steal(PyTuple_New(k - 1));
            if (!names.is_valid()) throw nb::python_error();
            for (Py_ssize_t i = 0, j = 0; i < k; ++i) {
                if (i == snAt) continue;
                PyTuple_SET_ITEM(names.ptr(), j, Py_NewRef(PyTuple_GET_ITEM(kwnames, i)));
                stack[1 + rest + j++] = args[n + i];
            }
        }
        PyObject* forwardedNames = snAt < 0 ? kwnames : names.ptr();
        // The operation runs Python code (its signature's function at least):
        // a thread ended in it at exit parks there, holding what the frames
        // here hold.
        return py.vectorcall(method, stack + 1, static_cast<std::size_t>(rest) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                             forwardedNames);
    } catch (nb::python_error& e) {
        // Interrupts and exit requests are no failure of the operation, nor
        // is what a signal handler raised while the operation handed its
        // records over.
        if (!e.matches(PyExc_Exception) || py::isRaisedInterrupt(e.value().ptr())) throw;
        return nb::cast(s.forwardException(name, e));
    } catch (const base::Interrupted&) {
        // A stop the operation's Python code raised, kept for the call.
        throw;
    } catch (const std::exception& e) {
        return nb::cast(s.forwardException(name, e));
    }
}

PyObject* forwardCall(PyObject* service, PyObject* name, PyObject* const* args, std::size_t nargsf,
                      PyObject* kwnames) {
    try {
        nb::object result;
        {
            // The routing and its refusals log with the lock held.
            py::RaisePending raise;
            py::RaisedInterrupts raised;
            result = forward(service, name, args, nargsf, kwnames);
        }
        return result.release().ptr();
    } catch (nb::python_error& e) {
        // A stop the call kept is raised, whatever else ended it.
        e.restore();
        py::raiseStopOverError();
    } catch (const std::exception& e) {
        if (!py::restorePendingInterrupt()) PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

}  // namespace

void addForwarderType(nb::module_& m) {
    forwarderType = py::makeForwarderType(m, "_DeviceOperation",
                                          "A device operation reached through the service by serial number.",
                                          "forwarded operation", &forwardCall);
}

PyObject* forwarderFor(PyObject* self, PyObject* name) {
    try {
        py::refuseAnyDunder(self, name);
        // A subclass that skipped the base constructor has no core to forward through.
        if (!nb::inst_ready(self)) {
            PyErr_SetString(PyExc_TypeError, "OrvantaService.__init__() was not called");
            return nullptr;
        }
        return py::forwarderFor(forwarderType, self, name).release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(e.type() == nb::exception_type::type_error ? PyExc_TypeError : PyExc_RuntimeError, e.what());
    } catch (const std::exception& e) {
        if (!py::restorePendingInterrupt()) PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

}  // namespace orvanta::servicebind
