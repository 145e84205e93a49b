// _webConn and VYXWebCommService: any Python callable can be the host's
// callback (common/web_callback.hpp).
#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <memory>

#include "comm/registry.hpp"
#include "common/checked_cast.hpp"
#include "common/value_caster.hpp"
#include "common/web_callback.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/comm/web_comm_service.hpp"
#include "orvanta/comm/web_connection.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::comm::VYXWebCommService;
using orvanta::comm::WebCallback;
using orvanta::comm::WebConn;
using orvanta::py::PyWebCallback;
using orvanta::py::toWebCallback;

namespace {

// An empty callback gives None. A callback that wraps a Python callable gives back that same
// object, so identity holds. Any other C++ callback is wrapped in a new cpp_function on each call.
nb::object fromWebCallback(const WebCallback& cb) {
    if (!cb) return nb::none();
    if (const auto* p = cb.target<PyWebCallback>()) return nb::borrow(p->fn->get());
    return nb::cpp_function([cb](const std::string& sn, const Value& cmd, RspType rspType) {
        return cb(sn, cmd, rspType);
    });
}

// Parameters bound with .none() let None reach this check, so None is refused with a TypeError
// that names the parameter and the type given.
std::string requireText(nb::handle v, const char* name) {
    if (!PyUnicode_Check(v.ptr())) throw TypeError(fmt::format("{} must be str, not {}", name, Py_TYPE(v.ptr())->tp_name));
    return py::utf8(v);
}

void bindWebConn(nb::module_& m) {
    nb::class_<WebConn, Object>(m, "_webConn")
        .def(
            "__init__",
            [](WebConn* self, nb::handle sn, nb::handle webCallback, nb::handle webClientId) {
                // Both texts are checked before construction, so a bad sn or web_client_id leaves
                // no _webConn built.
                std::string s = requireText(sn, "sn");
                std::string id = requireText(webClientId, "web_client_id");
                new (self) WebConn(std::move(s), toWebCallback(webCallback), std::move(id));
            },
            "sn"_a.none(), "web_callback"_a.none(), "web_client_id"_a.none())
        // What stopped the host's callback is kept (common/web_callback.hpp)
        // and raised here, as the call returns.
        .def(
            "sendCmd",
            [](WebConn& c, const Value& cmd, RspType rspType, bool applySending) {
                py::RaisePending raise;
                return c.send(cmd, rspType, applySending);
            },
            "cmd"_a.none(), "rspType"_a = RspType::RSP_NONE, "apply_sending"_a = true)
        .def("set_web_callback", [](WebConn& c, nb::handle fn) { c.setWebCallback(toWebCallback(fn)); },
             "web_callback"_a.none())
        .def(
            "setConnTimeout",
            [](WebConn& c, const Value& timeout) {
                py::RaisePending raise;
                c.setTimeout(timeout);
            },
            "timeout"_a.none(), "Set connection timeout.")
        .def_prop_ro("sn", &WebConn::sn)
        .def_prop_ro("web_callback", [](const WebConn& c) { return fromWebCallback(c.webCallback()); })
        .def_prop_ro("web_client_id", &WebConn::webClientId)
        .def_prop_ro("_batch_cmd_list", [](const WebConn& c) { return Value::list(c.batch()); })
        // The host's callback is a function of the running host and is never
        // saved: a restored connection has none until it is given one.
        .def("__getstate__",
             [](const WebConn& c) {
                 // The saved state is the tuple (sn, web_client_id, batch), with the batch
                 // converted to Python data.
                 return nb::make_tuple(c.sn(), c.webClientId(), py::fromValue(Value::list(c.batch())));
             })
        .def("__setstate__", [](WebConn& c, const nb::tuple& state) {
            if (state.size() != 3) throw nb::value_error("a saved _webConn is (sn, web_client_id, batch)");
            std::string sn = requireText(state[0], "sn");
            std::string id = requireText(state[1], "web_client_id");
            // The batch must convert to a list Value, and anything else raises TypeError before
            // the object is built.
            Value batch = py::toValue(state[2]);
            if (!batch.isList()) throw nb::type_error("the saved batch must be a list");
            // The connection is rebuilt in place with an empty callback.
            new (&c) WebConn(std::move(sn), WebCallback(), std::move(id));
            // Each saved command is passed to send in saved order, with RSP_NONE and apply_sending
            // false, while no callback is set.
            for (const Value& cmd : batch.asList()) c.send(cmd, RspType::RSP_NONE, false);
        });
}

void bindWebCommService(nb::module_& m) {
    nb::class_<VYXWebCommService>(m, "VYXWebCommService",
                                  "The web-mode communication service: commands go to the host application's web "
                                  "callback.")
        .def(
            "__init__",
            [](VYXWebCommService* self, nb::handle webCallback, nb::handle webClientId) {
                // web_client_id must be a str. The callback is converted by toWebCallback before
                // the service is built in place.
                std::string id = requireText(webClientId, "web_client_id");
                new (self) VYXWebCommService(toWebCallback(webCallback), std::move(id));
            },
            "web_callback"_a.none(), "web_client_id"_a.none())
        .def("set_web_callback", [](VYXWebCommService& s, nb::handle fn) { s.setWebCallback(toWebCallback(fn)); },
             "web_callback"_a.none(), "Replaces the web callback.")
        .def("initDeviceConn",
             [](VYXWebCommService& s, nb::handle sn) { return s.initDeviceConn(requireText(sn, "sn")); }, "sn"_a.none(),
             nb::sig("def initDeviceConn(self, sn: str) -> orvanta.VYXCommService._webConn"),
             "Makes a new web connection for sn, in place of one held before, and returns it.");
}

// _webConn registers at order 50 and VYXWebCommService at 70.
const orvanta::py::comm::RegisterBinder regConn(orvanta::py::comm::kBindWeb, "_webConn", bindWebConn);
const orvanta::py::comm::RegisterBinder regService(orvanta::py::comm::kBindService, "VYXWebCommService",
                                                   bindWebCommService);

}  // namespace
