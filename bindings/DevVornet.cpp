// orvanta.vyxdev.DevVornet: the Vornet cell beamformer and its evaluation
// board, both Lumo classes, with the status groups of the cell.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/enums.hpp"
#include "common/module.hpp"
#include "orvanta/vornet/cell_status.hpp"
#include "vornet/vornet_binding.hpp"

namespace nb = nanobind;
using namespace orvanta;
namespace pl = orvanta::py::lumo;
namespace pv = orvanta::py::vornet;

NB_MODULE(DevVornet, m) {
    py::setUpModule();
    nb::module_ lumo = pl::importModelBases();
    nb::module_ utils = nb::module_::import_("orvanta.VYXUtils");
    nb::module_ pub = nb::module_::import_("orvanta.VYXPublic");
    nb::module_ device = nb::module_::import_("orvanta.vyxdev.device");

    // The names the family's code knows, under the names it knows them by.
    for (const char* n : {"Lumo", "_ChField", "_ICMode"}) m.attr(n) = lumo.attr(n);
    for (const char* n : {"RetType", "_Utils"}) m.attr(n) = utils.attr(n);
    m.attr("RspType") = utils.attr("_RspType");
    for (const char* n : {"CellRFMode", "RetCode", "UD_PLO", "UD_REF"}) m.attr(n) = pub.attr(n);
    m.attr("POL") = pub.attr("POLARIZATION");
    m.attr("POL_SYN") = pub.attr("POLAR_SYNTHESIS");
    m.attr("VYXDevType") = device.attr("VYXDevType");
    m.attr("State") = device.attr("DevInitState");

    py::bindEnum<VORNET_STAT>(m);

    auto vornet = pl::bindModel<vornet::Vornet, lumo::Lumo>(m, "Vornet", "The dual-polarisation cell beamformer.");
    pv::bindVornetCore(vornet);
    pv::bindVornetControl(vornet);
    pl::bindModel<vornet::VornetPlon, vornet::Vornet>(m, "VornetPlon", "PLON: 2x2 28GHz");
}
