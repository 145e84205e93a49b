// orvanta.vyxdev.DevVornet: the Vornet cell beamformer, its evaluation
// board and its editions with firmware steering (panel, tile), all Lumo
// classes, with the status groups of the cell, the slots and the operation
// codes of the firmware's lines.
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
    m.doc() = "The Vornet dual-polarisation cell beamformers: the cell (Vornet, VornetPlon), the panel "
              "(VornetTrevik) and the tile system of slots (VornetQemra).";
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
    py::bindEnum<OPType>(m);
    py::bindEnum<Slots>(m, "The slot");

    auto vornet = pl::bindModel<vornet::Vornet, lumo::Lumo>(m, "Vornet", "The dual-polarisation cell beamformer.");
    pv::bindVornetCore(vornet);
    pv::bindVornetControl(vornet);
    pl::bindModel<vornet::VornetPlon, vornet::Vornet>(m, "VornetPlon", "PLON: 2x2 28GHz");
    auto trevik = pl::bindModel<vornet::VornetTrevik, vornet::Vornet>(m, "VornetTrevik", "The 32x32 panel at 29.5 GHz.");
    pv::bindVornetTrevik(trevik);
    auto qemra = pl::bindModel<vornet::VornetQemra, vornet::Vornet>(m, "VornetQemra",
                                                                    "The tile system of one, two or four slots.");
    pv::bindVornetQemra(qemra);
}
