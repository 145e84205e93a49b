// Lumo: beam steering, the phase matrix, the beam table's loading, read-back
// of the requested gains and phases, and the fast parallel mode.
#include <nanobind/stl/optional.h>

#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/base/errors.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

// Adds the beam operations to the Lumo class as one chain of def calls on the class the caller is
// building. Parameters marked none() accept Python None, and None is passed on as a Value rather
// than rejected by nanobind. setBeamAngle has more than one C++ overload, so the static_cast picks
// the one taking five Values, which match its five Python parameters. Its polar defaults to
// POLARIZATION::DUAL, and its mode defaults to None, meaning the current RF mode. The nb::sig
// strings replace the generated signatures so that help() shows the Python enum types. Both flags
// of _loadBeamPatternTable default to false.
void bindLumoBeam(LumoClass& cls) {
    // The kit store may ask the table database: these let go of the lock too.
    cls.def("_convertAngleToPhaseMatrix", op(&Lumo::phaseMatrixFlat), "theta"_a.none(), "phi"_a.none())
        .def("_checkBeam", opWith<Value, Value, Value, Value, OptionalEnum<POLARIZATION>>(&Lumo::checkBeam),
             "mode"_a.none(), "gain_db"_a.none(), "theta"_a.none(), "phi"_a.none(), "polar"_a.none())
        .def("_loadBeamPatternTable", opWith<Truth, Truth>(&Lumo::loadBeamPatternTable), "syncToDev"_a = Truth{false},
             "forceLoad"_a = Truth{false})
        .def("getBeamGainList", op(&Lumo::getBeamGainList), "polar"_a.none() = POLARIZATION::DUAL,
             nb::sig("def getBeamGainList(self, polar: orvanta.VYXPublic.POLARIZATION | int = "
                     "orvanta.VYXPublic.POLARIZATION.DUAL) -> orvanta.VYXUtils.RetType"),
             "The gains requested last in the current RF mode: RetData is the element gains in dB.")
        .def("getBeamPhaseList", op(&Lumo::getBeamPhaseList), "polar"_a.none() = POLARIZATION::DUAL,
             nb::sig("def getBeamPhaseList(self, polar: orvanta.VYXPublic.POLARIZATION | int = "
                     "orvanta.VYXPublic.POLARIZATION.DUAL) -> orvanta.VYXUtils.RetType"),
             "The phases requested last in the current RF mode: RetData is the element phases in degrees.")
        .def("_syncBeamPatternTable", opWith<EnumOrInt<RFMode>, Truncated, Truncated>(&Lumo::syncBeamPatternTable),
             "mode"_a, "beamId"_a, "step"_a)
        .def("setBeamAngle", op(static_cast<RetType (Lumo::*)(const Value&, const Value&, const Value&, const Value&, const Value&)>(
                                &Lumo::setBeamAngle)), "gain_db"_a.none(), "theta"_a.none(), "phi"_a.none(),
             "polar"_a.none() = POLARIZATION::DUAL, "mode"_a.none() = nb::none(),
             nb::sig("def setBeamAngle(self, gain_db: float, theta: float, phi: float, "
                     "polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, "
                     "mode: orvanta.VYXPublic.RFMode | orvanta.VYXPublic.CellRFMode | int | None = None) -> "
                     "orvanta.VYXUtils.RetType"),
             "Steers the beam to theta and phi (degrees) with every element at gain_db (dB), in the given RF mode "
             "or the current one; ERROR_BF_BEAM beyond the antenna kit's steering range.")
        .def("getFastParallelMode", op(&Lumo::getFastParallelMode),
             "Whether the fast parallel (external beam switching) mode is on: RetData is a bool.")
        .def("setFastParallelMode", opWith<Truth>(&Lumo::setFastParallelMode), "toEnable"_a,
             "Switches the fast parallel (external beam switching) mode on or off.");
}

}  // namespace orvanta::py::lumo
