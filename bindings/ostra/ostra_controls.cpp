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
    RetType ret = opWith<HostInt, HostInt>(&Ostra::getBeamAngle)(d, polar, rfMode);
    if (ret.data.isObject()) ret.data = toValue(py::fastbeam::recordValue(ret.data));
    return ret;
}

}  // namespace

void bindOstraControls(OstraClass& cls) {
    cls.def("getSysStatus", op(&Ostra::getSysStatus))
        .def("setLoFreq", opWith<Truncated>(&Ostra::setLoFreq), "lo_freq"_a = 21000000)
        .def("getLoFreq", op(&Ostra::getLoFreq))
        .def("getLoStatus", op(&Ostra::getLoStatus))
        .def("setRFFreq", opWith<Truncated>(&Ostra::setRFFreq), "rf_freq"_a = 28000000)
        .def("getRFFreq", op(&Ostra::getRFFreq))
        .def("setRefSource", opWith<Truncated>(&Ostra::setRefSource), "source"_a = 0)
        .def("getRefSource", op(&Ostra::getRefSource))
        .def("setRFMode", opWith<Truncated>(&Ostra::setRFMode), "rf_mode"_a)
        .def("getRFMode", op(&Ostra::getRFMode))
        .def("getUdRange", op(&Ostra::getUdRange))
        .def("setUdGain", opWith<HostInt, HostInt, double>(&Ostra::setUdGain), "polar"_a.none(), "rf_mode"_a.none(),
             "gain_db"_a)
        .def("setAllBficEnable", opWith<HostInt, HostInt, Truth>(&Ostra::setAllBficEnable), "polar"_a.none(),
             "rf_mode"_a.none(), "enable"_a.none())
        .def("getBeamAngle", &getBeamAngle, "polar"_a.none(), "rf_mode"_a.none());
}

}  // namespace orvanta::py::ostra
