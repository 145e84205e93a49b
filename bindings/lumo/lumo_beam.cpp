// Lumo: beam steering, the phase matrix, the beam table's loading, read-back
// of the requested gains and phases, and the fast parallel mode.
#include <nanobind/stl/optional.h>

#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/base/errors.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

namespace {

std::string reprOf(nb::handle h) { return nb::cast<std::string>(nb::repr(h)); }

std::optional<POLARIZATION> polarArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (auto p = enumOrInt<POLARIZATION>(h)) return *p;
    throw ValueError(reprOf(h) + " is not a valid POLARIZATION");
}

}  // namespace

void bindLumoBeam(LumoClass& cls) {
    // The kit store may ask the table database: these let go of the lock too.
    cls.def("_convertAngleToPhaseMatrix", op(&Lumo::convertAngleToPhaseMatrix), "theta"_a.none(), "phi"_a.none())
        .def("_checkBeam",
             [](Lumo& d, const Value& mode, const Value& gain, const Value& theta, const Value& phi, nb::handle polar) {
                 auto p = polarArg(polar);
                 DeviceCall call(d);
                 return d.checkBeam(mode, gain, theta, phi, p);
             },
             "mode"_a.none(), "gain_db"_a.none(), "theta"_a.none(), "phi"_a.none(), "polar"_a.none())
        .def("_loadBeamPatternTable", opWith<Truth, Truth>(&Lumo::loadBeamPatternTable), "syncToDev"_a = Truth{false},
             "forceLoad"_a = Truth{false})
        .def("getBeamGainList", op(&Lumo::getBeamGainList), "polar"_a.none() = POLARIZATION::DUAL)
        .def("getBeamPhaseList", op(&Lumo::getBeamPhaseList), "polar"_a.none() = POLARIZATION::DUAL)
        .def("_syncBeamPatternTable",
             [](Lumo& d, nb::handle mode, Truncated beamId, Truncated step) {
                 RFMode m = enumArg<RFMode>(mode);
                 DeviceCall call(d);
                 return d.syncBeamPatternTable(m, beamId, step);
             },
             "mode"_a, "beamId"_a, "step"_a)
        .def("setBeamAngle", op(static_cast<RetType (Lumo::*)(const Value&, const Value&, const Value&, const Value&, const Value&)>(
                                &Lumo::setBeamAngle)), "gain_db"_a.none(), "theta"_a.none(), "phi"_a.none(),
             "polar"_a.none() = POLARIZATION::DUAL, "mode"_a.none() = nb::none())
        .def("getFastParallelMode", op(&Lumo::getFastParallelMode))
        .def("setFastParallelMode", opWith<Truth>(&Lumo::setFastParallelMode), "toEnable"_a);
}

}  // namespace orvanta::py::lumo
