// VYXTableDBError, the exception of the table-database path: a Python
// exception class (so scripts catch it as any other) whose `ret` holds the
// result that its catcher returns. A TableDbError leaving the core becomes
// one.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "orvanta/tables/table_db.hpp"
#include "tables/registry.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::tables::TableDbError;

namespace {

// The class, kept for the life of the process (translators may run at exit).
PyObject* errorType = nullptr;

std::string msgText(nb::handle msg) {
    if (nb::isinstance<nb::str>(msg)) return nb::cast<std::string>(msg);
    return nb::cast<std::string>(nb::str(msg));
}

void bindError(nb::module_& m) {
    nb::object type = nb::steal(PyErr_NewExceptionWithDoc(
        "orvanta.vyxdev.VYXTableManager.VYXTableDBError",
        "A table-database request failed; `ret` holds the result to return.", PyExc_Exception, nullptr));
    if (!type.is_valid()) throw nb::python_error();
    nb::cpp_function_def(
        [](nb::handle self, RetCode code, nb::handle msg) {
            RetType ret(code, msg.is_none() ? std::nullopt : std::optional<std::string>(msgText(msg)));
            nb::setattr(self, "ret", nb::cast(std::move(ret)));
            nb::handle(PyExc_Exception).attr("__init__")(self, msg);
        },
        nb::scope(type), nb::name("__init__"), nb::is_method(), "code"_a, "msg"_a);
    m.attr("VYXTableDBError") = type;
    errorType = type.release().ptr();

    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const TableDbError& e) {
            try {
                nb::object exc = nb::handle(errorType)(e.ret().code, e.ret().msg);
                PyErr_SetObject(errorType, exc.ptr());
            } catch (nb::python_error& building) {
                building.restore();
            }
        }
    });
}

const py::tables::RegisterBinder regError(py::tables::kBindError, "VYXTableDBError", bindError);

}  // namespace
