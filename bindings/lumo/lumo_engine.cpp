// Lumo: the gain and phase engine, the per-IC gain check and the gain setters.
#include "common/args.hpp"
#include "common/list_write_back.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/base/errors.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

namespace {

// Accepts an ICMode member or its integer through enumOrInt; any other value raises TypeError
// before the device is called.
ICMode icModeArg(nb::handle h) {
    if (auto m = enumOrInt<ICMode>(h)) return *m;
    throw TypeError("mode must be an _ICMode member");
}

// Runs the engine on the caller's configurations, then copies the engine's corrected phases back
// into the caller's own dicts, so the Python objects passed in see the changes.
RetType setDeviceControl(Lumo& d, nb::handle mode, Truncated beamID, nb::handle refConfigList) {
    Value refs;
    RetType r = callDeviceControl(d, icModeArg(mode), beamID, refConfigList, refs);
    if (PyList_Check(refConfigList.ptr()) && refs.isList()) {
        nb::list callers = nb::borrow<nb::list>(refConfigList);
        // Walks the shorter of the two lists: with three caller dicts and two returned entries,
        // only the first two are updated. Nothing is written back unless a list went in and a list
        // came back.
        for (std::size_t k = 0; k < std::min<std::size_t>(refs.size(), nb::len(callers)); ++k) {
            const Value* phase = refs.asList()[k].isMap() ? refs.asList()[k].find("PHASE") : nullptr;
            nb::object config = callers[k];
            // Only an entry that is a dict already holding a PHASE key gets the phases.
            // assignLeaves writes them into that existing PHASE object, and entries without one
            // are skipped.
            if (phase && PyDict_Check(config.ptr()) && nb::cast<nb::dict>(config).contains("PHASE"))
                assignLeaves(nb::cast<nb::dict>(config)["PHASE"], *phase);
        }
    }
    return r;
}

// Drops from the front of a caller's list what the setter took from it.
void dropTaken(nb::handle list, std::size_t before, const Value& after) {
    if (!PyList_Check(list.ptr()) || !after.isList() || after.size() >= before) return;
    // Deletes as many leading items as the setter consumed: 8 gains before the call and 6 after
    // removes the first 2 from the caller's list.
    PySequence_DelSlice(list.ptr(), 0, static_cast<Py_ssize_t>(before - after.size()));
}

RetType setChannelGainPhase(Lumo& d, Truncated channel, nb::handle gainDb, nb::handle phaseDeg, nb::handle polar,
                            Truncated board, Truth applySetting) {
    // The engine gets converted copies and may take items from the front of list arguments. Their
    // lengths are noted first, with 0 for a scalar.
    Value gains = toValue(gainDb), phases = toValue(phaseDeg);
    const std::size_t gainsBefore = gains.isList() ? gains.size() : 0, phasesBefore = phases.isList() ? phases.size() : 0;
    const Value pol = toValue(polar);
    RetType r;
    {
        // The DeviceCall is scoped to this block, so the device is let go of before the caller's
        // Python lists are edited.
        DeviceCall call(d);
        r = d.setChannelGainPhase(channel, gains, phases, pol, board, applySetting);
    }
    dropTaken(gainDb, gainsBefore, gains);
    dropTaken(phaseDeg, phasesBefore, phases);
    return r;
}

}  // namespace

void bindLumoEngine(LumoClass& cls) {
    // _setDeviceControl and setChannelGainPhase are bound to the wrappers above rather than
    // through op, because they must update the caller's list arguments after the device call.
    cls.def("_setDeviceControl", &setDeviceControl, "mode"_a, "beamID"_a = Truncated{0},
            "refConfigList"_a = nb::none())
        .def("_checkIcChannelGain", op(&Lumo::checkIcChannelGain), "mode"_a, "board_idx"_a, "gain"_a,
             "user_com_gain"_a = nb::none(), "polar"_a = nb::none())
        .def("_Lumo__setChannelParam", op(&Lumo::setChannelParam), "polar"_a)
        .def("setIcChannelGain", opWith<Truncated, Value, Value, Value, Truth>(&Lumo::setIcChannelGain), "board"_a,
             "ch_gain"_a, "common_gain"_a = nb::none(), "polar"_a = POLARIZATION::DUAL, "applySetting"_a = Truth{true},
             nb::sig("def setIcChannelGain(self, board: int, ch_gain: collections.abc.Sequence[float], "
                     "common_gain: float | None = None, polar: orvanta.VYXPublic.POLARIZATION | int = "
                     "orvanta.VYXPublic.POLARIZATION.DUAL, applySetting: bool = True) -> orvanta.VYXUtils.RetType"),
             "Sets the gains (dB) of every channel of one board's IC, with its common gain (dB) or one the "
             "calibration finds; applied at once unless applySetting is false.")
        .def("setChannelGainPhase", &setChannelGainPhase, "channel"_a, "gain_db"_a, "phase_deg"_a,
             "polar"_a = POLARIZATION::DUAL, "board"_a = Truncated{-1}, "applySetting"_a = Truth{true},
             nb::sig("def setChannelGainPhase(self, channel: int, gain_db: float | list[float], "
                     "phase_deg: float | list[float], polar: orvanta.VYXPublic.POLARIZATION | int = "
                     "orvanta.VYXPublic.POLARIZATION.DUAL, board: int = -1, applySetting: bool = True) -> "
                     "orvanta.VYXUtils.RetType"),
             "Sets one channel's gain (dB) and phase (degrees), or with channel 0 every channel's from the lists "
             "given; board -1 is every board.");
}

}  // namespace orvanta::py::lumo
