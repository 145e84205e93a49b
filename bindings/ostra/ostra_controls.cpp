// Frequencies and status, reference source, RF mode, converter gain, beam
// angle read-back and the beamformer-IC enable.
#include <nanobind/stl/string.h>

#include "fastbeam/records_binding.hpp"
#include "ostra/ostra_binding.hpp"

namespace orvanta::py::ostra {

using namespace nb::literals;

namespace {

// The read-back's angle pair as the AzElAngle record Python knows.
RetType getBeamAngle(Ostra& d, HostInt polar, HostInt rfMode) {
    // The operation runs as the plain getBeamAngle binding would, through opWith with both
    // arguments as HostInt, so int()'s outcome for each travels to the operation; only the
    // result's data is touched afterwards.
    RetType ret = opWith<HostInt, HostInt>(&Ostra::getBeamAngle)(d, polar, rfMode);
    // Only data that isObject is handed to recordValue and converted back into a Value holding the
    // Python record; any other data is returned as the operation left it.
    if (ret.data.isObject()) ret.data = toValue(py::fastbeam::recordValue(ret.data));
    return ret;
}

}  // namespace

// Registers the control operations, each through op or opWith, so the device call and the argument
// conversion follow the parameter types named here: Truncated for the frequency, source and mode
// numbers, HostInt for polarisation and RF mode, Truth for the enable flag.
void bindOstraControls(OstraClass& cls) {
    // The HostInt parameters below are declared with .none(), so None is not refused by nanobind's
    // dispatch but reaches hostIntArg, whose int() failure is carried to the operation and raised
    // at the step that needs the number. The defaults 21000000 and 28000000 are in kHz, that is 21
    // GHz and 28 GHz.
    cls.def("getSysStatus", op(&Ostra::getSysStatus),
            "The instrument's system state: RetData is a DUT_SYSTEM_STATE member (in web mode a map).")
        .def("setLoFreq", opWith<Truncated>(&Ostra::setLoFreq), "lo_freq"_a = 21000000,
             "Sets the LO frequency in kHz, within getUdRange's \"LO\" range.")
        .def("getLoFreq", op(&Ostra::getLoFreq), "The LO frequency: RetData is the instrument's reply, in kHz.")
        .def("getLoStatus", op(&Ostra::getLoStatus),
             "Whether the LO is locked: RetData is a UD_PLO member (in web mode a map).")
        .def("setRFFreq", opWith<Truncated>(&Ostra::setRFFreq), "rf_freq"_a = 28000000,
             "Sets the RF frequency in kHz, within getUdRange's \"RF\" range.")
        .def("getRFFreq", op(&Ostra::getRFFreq), "The RF frequency: RetData is the instrument's reply, in kHz.")
        .def("setRefSource", opWith<Truncated>(&Ostra::setRefSource), "source"_a = 0,
             nb::sig("def setRefSource(self, source: int = 0) -> orvanta.VYXUtils.RetType"),
             "Selects the reference source by number (0: internal).")
        .def("getRefSource", op(&Ostra::getRefSource), "The reference source and its state: RetData is a map.")
        .def("setRFMode", opWith<Truncated>(&Ostra::setRFMode), "rf_mode"_a,
             nb::sig("def setRFMode(self, rf_mode: orvanta.VYXPublic.CellRFMode | int) -> orvanta.VYXUtils.RetType"),
             "Switches the instrument to transmit, receive or standby (a CellRFMode member or its number).")
        .def("getRFMode", op(&Ostra::getRFMode),
             "The RF mode: RetData is a CellRFMode member (in web mode a map).")
        .def("getUdRange", op(&Ostra::getUdRange),
             "The frequency ranges accepted: RetData maps \"RF\", \"IF\" and \"LO\" to (min, max) in kHz.")
        .def("setUdGain", opWith<HostInt, HostInt, double>(&Ostra::setUdGain), "polar"_a.none(), "rf_mode"_a.none(),
             "gain_db"_a,
             nb::sig("def setUdGain(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int, rf_mode: "
                     "orvanta.VYXPublic.CellRFMode | int, gain_db: float) -> orvanta.VYXUtils.RetType"),
             "Sets the converter gain in dB of one path (POL_1 or POL_2, TX or RX).")
        .def("setAllBficEnable", opWith<HostInt, HostInt, Truth>(&Ostra::setAllBficEnable), "polar"_a.none(),
             "rf_mode"_a.none(), "enable"_a.none(),
             nb::sig("def setAllBficEnable(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int, rf_mode: "
                     "orvanta.VYXPublic.CellRFMode | int, enable: bool) -> orvanta.VYXUtils.RetType"),
             "Enables or disables every beamformer IC of one path (POL_1 or POL_2, TX or RX).")
        .def("getBeamAngle", &getBeamAngle, "polar"_a.none(), "rf_mode"_a.none(),
             nb::sig("def getBeamAngle(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int, rf_mode: "
                     "orvanta.VYXPublic.CellRFMode | int) -> orvanta.VYXUtils.RetType"),
             "The direction of one path's beam: polar POLARIZATION_TYPE.POL_1 or POL_2 (or 0, 1), rf_mode "
             "CellRFMode.TX or RX (or 0, 1); any other pair raises (an ERROR result through the service). RetData "
             "is an AzElAngle of non-negative degrees.");
}

}  // namespace orvanta::py::ostra
