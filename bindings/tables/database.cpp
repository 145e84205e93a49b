// VYXTableDBError, the exception of the table-database path: a Python
// exception class (so scripts catch it as any other) whose `ret` holds the
// result that its catcher returns. A TableDbError leaving the core becomes
// one.
// _VYXTableDB, the web-mode adapter: its client comes from the module
// orvanta.db.VYXDBQueryer, imported by name when an adapter is created, so
// nothing outside web mode loads it. Requests run without the interpreter
// lock.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/calling_python.hpp"
#include "common/interrupts.hpp"
#include "common/release.hpp"
#include "common/checked_cast.hpp"
#include "common/value_caster.hpp"
#include "orvanta/db/db_queryer.hpp"

#include "orvanta/tables/table_db.hpp"
#include "orvanta/host.hpp"
#include "tables/registry.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::db::DBQueryer;
using orvanta::tables::TableDb;
using orvanta::tables::TableDbError;

namespace {

// The class, kept for the life of the process (translators may run at exit).
PyObject* errorType = nullptr;

std::string msgText(nb::handle msg) {
    if (nb::isinstance<nb::str>(msg)) return py::utf8(msg);
    return py::utf8(nb::str(msg));
}

// A failure's message as the core holds it: its lone surrogates kept, so
// `ret` reads back the message the exception was made with.
std::string failureText(nb::handle msg) {
    return py::coreText(nb::isinstance<nb::str>(msg) ? nb::borrow(msg) : nb::object(nb::str(msg)));
}

void bindError(nb::module_& m) {
    nb::object type = nb::steal(PyErr_NewExceptionWithDoc(
        "orvanta.vyxdev.VYXTableManager.VYXTableDBError",
        "A table-database request failed; `ret` holds the result to return.", PyExc_Exception, nullptr));
    if (!type.is_valid()) throw nb::python_error();
    nb::cpp_function_def(
        [](nb::handle self, RetCode code, nb::handle msg) {
            RetType ret(code, msg.is_none() ? std::nullopt : std::optional<std::string>(failureText(msg)));
            nb::setattr(self, "ret", nb::cast(std::move(ret)));
            nb::handle(PyExc_Exception).attr("__init__")(self, msg);
        },
        nb::scope(type), nb::name("__init__"), nb::is_method(), "code"_a, "msg"_a);
    m.attr("VYXTableDBError") = type;
    errorType = type.release().ptr();

    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        // A request a stop cut short: the stop is the caller's (as in the
        // failure translator, which this one comes before).
        if (py::restorePendingInterrupt()) return;
        try {
            std::rethrow_exception(p);
        } catch (const TableDbError& e) {
            try {
                const std::optional<std::string>& msg = e.ret().msg;
                nb::object exc = nb::handle(errorType)(e.ret().code, msg ? py::strOf(*msg) : nb::none());
                PyErr_SetObject(errorType, exc.ptr());
            } catch (nb::python_error& building) {
                building.restore();
            }
        }
    });
}

std::shared_ptr<DBQueryer> loadClient(const std::string& tableName) {
    py::CallingPython py;
    nb::object client = py.callMethod(py.import("orvanta.db.VYXDBQueryer"), "DBQueryer", tableName);
    return nb::cast<std::shared_ptr<DBQueryer>>(client);
}

void bindDatabase(nb::module_& m) {
    tables::setClientLoader(&loadClient);
    using Release = py::ReleasedCall;
    nb::class_<TableDb>(m, "_VYXTableDB")
        .def(
            "__init__",
            [](TableDb* self, nb::handle table_name, nb::dict temp) {
                new (self) TableDb(msgText(table_name), nb::cast<Value>(temp));
            },
            "table_name"_a, "temp"_a)
        .def(
            "query",
            [](TableDb& db, nb::handle key, const std::string& category, bool applySetting) {
                Value k = nb::cast<Value>(key);
                return py::released([&] { return db.query(k, category, applySetting); });
            },
            "key"_a = "", "category"_a = "GENERAL", "applySetting"_a = true)
        .def("getTableList", &TableDb::getTableList, Release(), "name"_a)
        .def("setFreq", &TableDb::setFreq, "freq"_a.none())
        .def("setAAKitName", &TableDb::setAAKitName, "name"_a.none())
        .def("cleanQueryCache", &TableDb::cleanQueryCache);
}

const py::tables::RegisterBinder regError(py::tables::kBindError, "VYXTableDBError", bindError);
const py::tables::RegisterBinder regDatabase(py::tables::kBindDatabase, "_VYXTableDB", bindDatabase);

}  // namespace
