// The beam switch controller's operations the Ostra implements.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "ostra/ostra_binding.hpp"
#include "orvanta/fastbeam/keeper.hpp"

namespace orvanta::py::ostra {

using namespace nb::literals;

void bindOstraFastBeam(OstraClass& cls) {
    cls.def("_create_beam_pattern_mgr", op(&Ostra::createBeamPatternMgr))
        .def("getFastBeamGain", opWith<Value, Truncated>(&Ostra::getFastBeamGain), "rf_mode"_a.none(), "beam_id"_a)
        .def("getFastBeamPattern", opWith<Truncated>(&Ostra::getFastBeamPattern), "beam_id"_a)
        .def("setFastBeamGain", opWith<Value, Truncated, Truth, Truncated, Truncated>(&Ostra::setFastBeamGain),
             "rf_mode"_a.none(), "beam_id"_a, "enable"_a.none(), "com_gain"_a = 0, "ele_gain"_a = 0)
        .def("setFastBeamPatternThetaPhi", opWith<Truncated, double, double, double>(&Ostra::setFastBeamPatternThetaPhi),
             "beam_id"_a, "rf_freq"_a, "theta"_a, "phi"_a)
        .def("setFastBeamPatternAzEl", opWith<Truncated, double, double, double>(&Ostra::setFastBeamPatternAzEl),
             "beam_id"_a, "rf_freq"_a, "azimuth"_a, "elevation"_a);
}

}  // namespace orvanta::py::ostra
