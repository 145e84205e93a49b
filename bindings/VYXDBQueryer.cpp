// orvanta.db.VYXDBQueryer: the table database's REST client. Only the
// web-mode table adapter loads it, by name, when a store is created.
// Requests run without the interpreter lock: each may wait up to its time-out.
#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "common/release.hpp"
#include "common/checked_cast.hpp"
#include "common/module.hpp"
#include "common/value_caster.hpp"
#include "orvanta/db/db_queryer.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::db::DBQueryer;

namespace {

std::string textOf(nb::handle v) { return nb::cast<std::string>(nb::str(v)); }

// A payload that cannot become a value is a failure like any other: its text.
std::optional<Value> payloadValue(nb::handle payload, std::string& failure) {
    try {
        return nb::cast<Value>(payload);
    } catch (nb::python_error& e) {
        orvanta::py::throwIfStop(e);
        failure = textOf(e.value());
    } catch (const base::Interrupted&) {
        // A stop its Python code raised: the call's, never its answer.
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    return std::nullopt;
}

}  // namespace

NB_MODULE(VYXDBQueryer, m) {
    orvanta::py::setUpModule();
    m.doc() = "The table database's REST client; its address comes from MONGO_DB_API_URL.";
    orvanta::py::importFoundation();
    const std::string moduleName = nb::cast<std::string>(m.attr("__name__"));

    nb::class_<DBQueryer>(m, "DBQueryer", "A client of one table of the table database (JSON over HTTP POST).")
        .def(
            "__init__",
            [moduleName](DBQueryer* self, nb::handle table_name) {
                new (self) DBQueryer(textOf(table_name));
                nb::print(nb::str(fmt::format("{} - URL: {}", moduleName, db::redactUrl(self->url())).c_str()));
            },
            "table_name"_a)
        .def_prop_ro("_DBQueryer__url", &DBQueryer::url)
        .def(
            "queryDB",
            [](const DBQueryer& q, nb::handle payload, nb::handle queryCmd) -> Value {
                if (!nb::isinstance<nb::str>(queryCmd))
                    return Value(fmt::format("can only concatenate str (not \"{}\") to str",
                                             nb::cast<std::string>(nb::type_name(queryCmd.type()))));
                std::string failure;
                std::optional<Value> body = payloadValue(payload, failure);
                if (!body) return Value(failure);
                const std::string cmd = py::utf8(queryCmd);
                py::Released release;
                return q.queryDB(*body, cmd);
            },
            "payload"_a.none(), "queryCmd"_a = "getData",
            nb::sig("def queryDB(self, payload: object, queryCmd: str = 'getData') -> object"),
            "Posts payload as JSON to the table's queryCmd (10 s time-out): the decoded reply, or the failure's text.")
        .def(
            "uploadDB",
            [](const DBQueryer& q, Value payload) {
                py::Released release;
                q.uploadDB(payload);
            },
            "payload"_a.none(), nb::sig("def uploadDB(self, payload: object) -> None"),
            "Posts payload as JSON to the table's setData; failures raise.");
}
