// Vornet: the RF-mode read-back, the read-outs and the polarisation settings.
#include <nanobind/stl/optional.h>

#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "orvanta/base/errors.hpp"
#include "vornet/vornet_binding.hpp"

namespace orvanta::py::vornet {

using namespace nb::literals;

namespace {

// The IC mode, or the query's failed result as the operation returns it.
nb::object getICRFMode(Vornet& d, nb::handle mode, nb::handle slotBit) {
    const Value m = toValue(mode);
    std::optional<std::int64_t> slot;
    // A number only: the slot goes into the query line as its own text.
    if (!slotBit.is_none()) {
        if (!PyLong_Check(slotBit.ptr()) || PyBool_Check(slotBit.ptr())) throw TypeError("slot_bit must be an integer or None");
        slot = castAs<std::int64_t>(slotBit, "slot_bit", "int");
    }
    ::orvanta::lumo::ICModeResult ic;
    {
        DeviceCall call(d);
        ic = d.getICRFMode(m, slot);
    }
    if (!ic.ok()) return nb::cast(*ic.failure);
    return nb::cast(ic.mode);
}

// The polarisation is converted (and refused) as the operation does; the other
// arguments are taken and not used.
RetType setAllGainPhase(Vornet& d, EnumOrInt<POLARIZATION> polar, nb::handle, nb::handle, nb::handle, nb::handle) {
    (void)polar.get();
    DeviceCall call(d);
    return d.setAllGainPhase();
}

// The angle is reduced as the host's `delta_phase % 360` reduces it, so an
// integer of any size and an integer enumeration member (a POL_SYN member
// named for its offset) are the whole number they stand for; what is left is
// below 360 and taken as the number it is.
RetType setPolarSynthesis(Vornet& d, nb::handle deltaPhase) {
    nb::object given = nb::borrow(deltaPhase);
    if (PyLong_Check(given.ptr()) && !PyBool_Check(given.ptr())) {
        const nb::int_ turn(360);
        PyObject* reduced = PyNumber_Remainder(given.ptr(), turn.ptr());
        if (!reduced) throw nb::python_error();
        given = nb::steal(reduced);
    }
    const Value v = hostNumber(given, "delta_phase");
    DeviceCall call(d);
    return d.setPolarSynthesis(v);
}

std::int64_t getABValue(const Vornet&, nb::handle pol) {
    POLARIZATION p;
    if (auto own = ownMember<POLARIZATION>(pol)) p = *own;
    else if (!nb::try_cast<POLARIZATION>(pol, p)) throw AttributeError("'" + std::string(Py_TYPE(pol.ptr())->tp_name) + "' object has no attribute 'value'");
    return Vornet::getABValue(p);
}

}  // namespace

void bindVornetCore(VornetClass& cls) {
    cls.def_prop_rw("_delta_polar_phase", getter(&Vornet::deltaPolarPhase),
                    setterWith<Number<"_delta_polar_phase">>(&Vornet::setDeltaPolarPhase))
        .def("_getICRFMode", &getICRFMode, "mode"_a.none() = nb::none(), "slot_bit"_a.none() = nb::none(),
             nb::sig("def _getICRFMode(self, mode: object | None = None, slot_bit: int | None = None) -> "
                     "orvanta.vyxdev.DevLumo._ICMode | orvanta.VYXUtils.RetType"))
        .def("setAllGainPhase", &setAllGainPhase, "polar"_a.none(), "common_gain"_a.none() = nb::none(),
             "gain_db"_a.none() = nb::none(), "phase_deg"_a.none() = nb::none(), "applySetting"_a = true,
             nb::sig("def setAllGainPhase(self, polar: orvanta.VYXPublic.POLARIZATION | int, common_gain: float | "
                     "None = None, gain_db: float | None = "
                     "None, phase_deg: float | None = None, applySetting: bool = True) -> orvanta.VYXUtils.RetType"),
             "Checks the polarisation and the RF mode and answers OK; it sends and changes nothing on this cell.")
        .def("_getABValue", &getABValue, "pol"_a)
        // The Lumo's operation, typed and documented for a cell: its modes
        // are CellRFMode's, and it answers only for one polarisation.
        .def("getChannelSwitch", opWith<Value, Value, Truncated>(&::orvanta::lumo::Lumo::getChannelSwitch), "mode"_a,
             "polar"_a.none() = nb::none(), "chain"_a = Truncated{1},
             nb::sig("def getChannelSwitch(self, mode: orvanta.VYXPublic.CellRFMode | int, polar: "
                     "orvanta.VYXPublic.POLARIZATION | int | None = None, chain: int = 1) -> orvanta.VYXUtils.RetType"),
             "Which channels of one chain (1-based) are off for a mode (CellRFMode.TX or RX, or what CellRFMode() "
             "takes for one: its number, an RFMode member) and a polarisation (HORIZON or VERTICAL): RetData is a "
             "list per IC of 0 (on) or 1 (off) per channel. Without a polarisation the answer is ERROR_CMD.")
        .def("getOperatingConfig", opWith<EnumOrInt<CellRFMode>>(&Vornet::getOperatingConfig), "mode"_a.none(),
             nb::sig("def getOperatingConfig(self, mode: orvanta.VYXPublic.CellRFMode | int) -> "
                     "orvanta.VYXUtils.RetType"),
             "Reads the channel registers of one RF mode (TX or RX) from the device into the device object: RetData "
             "is that mode's register steps.");
    cls.def("getOperatingStatus", op(&Vornet::getOperatingStatus),
            "The live status: RetData holds both polarisations' power-detector readings, the temperature in "
            "degrees Celsius and the two supply rails' voltage, current and power.");
    cls.def("_setPolarSynthesis", &setPolarSynthesis, "delta_phase"_a)
        .def("_getPolarSynthesis", op(&Vornet::getPolarSynthesis))
        .def("_getPolarSynthesisName", op(&Vornet::getPolarSynthesisName));
}

}  // namespace orvanta::py::vornet
