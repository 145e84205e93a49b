// orvanta.vyxdev.DevLumo: the beamformer base class Lumo, the enumerations
// its family shares, and the names the family's modules take from here.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/enums.hpp"
#include "common/module.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/public/ic_mode.hpp"

namespace nb = nanobind;
using namespace orvanta;
namespace pl = orvanta::py::lumo;

NB_MODULE(DevLumo, m) {
    py::setUpModule();
    m.doc() = "The Lumo beamformers: bring-up, calibration and antenna-kit tables, operating frequency, RF mode, "
              "channel gains and phases, beam steering by angle and the beam table.";
    py::importFoundation();
    nb::module_ device = nb::module_::import_("orvanta.vyxdev.device");
    nb::module_ tables = nb::module_::import_("orvanta.vyxdev.VYXTableManager");
    nb::module_ utils = nb::module_::import_("orvanta.VYXUtils");
    nb::module_ pub = nb::module_::import_("orvanta.VYXPublic");

    // The names the family's code knows, under the names it knows them by.
    for (auto [name, value] : nb::borrow<nb::dict>(tables.attr("__dict__"))) {
        // Each public name of the table-manager module becomes a name here too. Names starting
        // with an underscore are skipped, and that includes dunders such as __name__ and __doc__,
        // so the doc set just above is not overwritten.
        if (!nb::cast<std::string>(name).starts_with("_")) m.attr(name) = value;
    }
    for (const char* n : {"_Utils", "RetType", "VER"}) m.attr(n) = utils.attr(n);
    // VYXUtils keeps this type under the private name _RspType; here it is exposed without the
    // underscore.
    m.attr("RspType") = utils.attr("_RspType");
    for (const char* n : {"RFMode", "CellRFMode", "RetCode"}) m.attr(n) = pub.attr(n);
    m.attr("Device") = device.attr("Device");
    // Exposed as State, although the device module calls it DevInitState.
    m.attr("State") = device.attr("DevInitState");
    m.attr("deny_when_custom_calibration") = device.attr("deny_when_custom_calibration");

    // The enumerations are bound in this base module so other modules can take them from here;
    // DevOstra reads _ICMode from it.
    py::bindEnum<ICMode>(m);
    py::bindEnum<TCField>(m, "The fields of a temperature-compensation entry: TXC, TXQ, RXC, RXQ.");
    py::bindEnum<ChField>(m);

    // dynamic_attr lets Python code set attributes on an instance that the binding does not
    // declare. Each bind function below adds its group of operations to this one class object, and
    // bindLumoTables also gets the module.
    pl::LumoClass cls(m, "Lumo", nb::dynamic_attr(),
                      "A Lumo beamformer, reached through the service by its serial number; the base of the Sarn, "
                      "Mirel and Pellin models.");
    pl::bindLumoCore(cls);
    pl::bindLumoTables(cls, m);
    pl::bindLumoTC(cls);
    pl::bindLumoFreq(cls);
    pl::bindLumoLog(cls);
    pl::bindLumoEngine(cls);
    pl::bindLumoChannels(cls);
    pl::bindLumoBeam(cls);
}
