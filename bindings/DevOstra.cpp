// orvanta.vyxdev.DevOstra: the Ostra dual-polarisation beamformer, with its
// enumerations, gain constants, maps and path selector, and the names its
// code takes from the other modules under the names it knows them by.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/creation_args.hpp"
#include "common/enums.hpp"
#include "common/module.hpp"
#include "common/plain_bases.hpp"
#include "ostra/ostra_binding.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
namespace po = orvanta::py::ostra;
namespace os = orvanta::ostra;
using orvanta::ostra::Ostra;

namespace {

// Copies names from six modules into this one so code looking them up on DevOstra finds them. A
// missing module or attribute raises during import, and DevOstra then fails to load. POL_SYN, POL
// and RspType are the only names exposed under a different name from their source's.
void takeNames(nb::module_& m) {
    nb::module_ pub = nb::module_::import_("orvanta.VYXPublic");
    nb::module_ utils = nb::module_::import_("orvanta.VYXUtils");
    nb::module_ constants = nb::module_::import_("orvanta.vyxdev.constants");
    nb::module_ keeper = nb::module_::import_("orvanta.vyxdev.BeamTableKeeper");
    nb::module_ controller = nb::module_::import_("orvanta.vyxdev.BeamSwitchController");
    for (const char* n : {"AzElAngle", "BFICConfig", "BFICICConfig", "CellRFMode", "DUT_SYSTEM_STATE", "RFMode", "RetCode",
                          "ThetaPhiAngle", "UD_PLO"})
        m.attr(n) = pub.attr(n);
    m.attr("POL_SYN") = pub.attr("POLAR_SYNTHESIS");
    m.attr("POL") = pub.attr("POLARIZATION_TYPE");
    for (const char* n : {"VER", "RetType"}) m.attr(n) = utils.attr(n);
    m.attr("RspType") = utils.attr("_RspType");
    for (const char* n : {"OstraBeamTableKeeper", "BeamTableKeeper"}) m.attr(n) = keeper.attr(n);
    for (const char* n : {"OSTRA_AZ_MAX_DEG", "OSTRA_COM_GAIN_MIN_MAX_DB", "OSTRA_ELE_GAIN_MIN_MAX_DB", "OSTRA_EL_MAX_DEG",
                          "OSTRA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB", "OSTRA_RF_FREQ_MAX_KHZ", "OSTRA_RF_FREQ_MIN_KHZ"})
        m.attr(n) = constants.attr(n);
    // Reading this attribute imports DevLumo, so loading DevOstra also loads DevLumo and
    // everything it imports.
    m.attr("_ICMode") = nb::module_::import_("orvanta.vyxdev.DevLumo").attr("_ICMode");
    m.attr("Device") = nb::module_::import_("orvanta.vyxdev.device").attr("Device");
    for (const char* n : {"BeamSwitchController", "StartEndEnum", "_require_beam_pattern_setup"})
        m.attr(n) = controller.attr(n);
    m.attr("BeamMode") = nb::module_::import_("orvanta.vyxdev.modules.beam_shapes").attr("BeamMode");
}

// Turns a table of key/value rows into a dict. A key seen twice keeps its last value, and an empty
// table gives an empty dict.
nb::dict namedNumbers(std::span<const os::NamedNumber> rows) {
    nb::dict d;
    for (const auto& r : rows) d[r.key] = r.value;
    return d;
}

void moduleConstants(nb::module_& m) {
    // The gain limits are exposed as underscore-prefixed module attributes, next to the maps built
    // below.
    m.attr("_MAX_UD_GAIN_DB") = os::MAX_UD_GAIN_DB;
    m.attr("_MAX_UD_GAIN_STEPS") = os::MAX_UD_GAIN_STEPS;
    m.attr("_MAX_BF_GAIN_DB") = os::MAX_BF_GAIN_DB;
    m.attr("_MIN_BF_GAIN_STEPS") = os::MIN_BF_GAIN_STEPS;
    m.attr("_MAX_BF_GAIN_STEPS") = os::MAX_BF_GAIN_STEPS;
    m.attr("_MAX_BF_GAIN_STEP_PER_IC") = os::MAX_BF_GAIN_STEP_PER_IC;
    m.attr("_RF_MODE_MAP") = namedNumbers(os::RF_MODE_MAP);
    m.attr("_POL_MAP") = namedNumbers(os::POL_MAP);
    nb::dict offsets;
    // Both the polarisation key and the offset are converted to plain int64, so Python code finds
    // an entry with an ordinary int key rather than the C++ type.
    for (const auto& [pol, offset] : os::SYNTHESIS_OFFSET)
        offsets[nb::int_(static_cast<std::int64_t>(pol))] = static_cast<std::int64_t>(offset);
    m.attr("_SYNTHESIS_OFFSET") = offsets;
}

void selectors(nb::module_& m) {
    nb::dict lookup;
    // Each key is a (pol, rfMode) tuple, so a lookup needs both parts in that order; a row
    // repeating an earlier pair overwrites it. selectors runs after the enumerations are bound
    // above.
    for (const auto& r : os::TMODE_LOOKUP) lookup[nb::make_tuple(r.pol, r.rfMode)] = nb::cast(r.tmode);
    m.attr("_TMODE_LOOKUP") = lookup;
    // Both arguments accept None at the binding level. Their conversion is left to HostInt, and
    // the result is whatever polTRx2TMode returns for the two converted numbers.
    m.def(
        "_PolTRx2TMode", [](po::HostInt pol, po::HostInt rfMode) { return os::polTRx2TMode(pol.get(), rfMode.get()); },
        "pol"_a.none(), "rf_mode"_a.none(),
        "The path selector of a polarisation and a direction, each converted as int() converts it.");
}

}  // namespace

NB_MODULE(DevOstra, m) {
    py::setUpModule();
    m.doc() = "The Ostra, a dual-polarisation beamformer with its own up/down converter: frequencies, RF mode, "
              "converter gain, beam steering, power read-back, EIRP estimate and the fast-beam table.";
    // takeNames has to run before the class is built: the controller class added as a plain base
    // at the end is read from this module's BeamSwitchController attribute.
    takeNames(m);

    py::bindEnum<OstraLoStatus>(m);
    py::bindEnum<OstraRefStatus>(m, "Reference status enumeration.");
    py::bindEnum<OstraSysStatus>(m);
    py::bindEnum<OstraRefSource>(m, "Reference source enumeration.");
    py::bindEnum<OstraTMode>(m);
    moduleConstants(m);
    selectors(m);

    // dynamic_attr lets Python code put attributes on an instance that the binding does not
    // declare.
    po::OstraClass cls(m, "Ostra", nb::dynamic_attr(), "The dual-polarisation beamformer with its up/down converter.");
    cls.def("__init__",
            [](nb::pointer_and_handle<Ostra> v, std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<Object> connection) {
                // Builds the C++ Ostra inside the Python object through the PyOstra type. The
                // connection argument is passed through connectionArg first.
                py::device::constructDevice<Ostra, po::PyOstra>(v, std::move(sn), std::move(address), devtype,
                                                                py::device::connectionArg(connection));
            },
            ORVANTA_CREATION_ARGS)
        .def("__setstate__", [](nb::pointer_and_handle<Ostra> v, nb::dict state) {
            // Used when an instance is unpickled or copied: the object is rebuilt from the state
            // dict rather than through __init__.
            py::device::restoreDevice<Ostra, po::PyOstra>(v, state);
        });
    po::bindOstraCore(cls);
    po::bindOstraControls(cls);
    po::bindOstraFastBeam(cls);
    po::bindOstraBeams(cls);
    // Device first, then the controller: the controller's operations that
    // the class does not bind itself are found there.
    py::addPlainBases(cls, {m.attr("BeamSwitchController")});
}
