// Lumo: channel addressing, phase quantisation, gain checks, chain lines,
// raw field writes and channel switches.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/tuple.h>

#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

namespace {

std::string reprOf(nb::handle h) { return nb::cast<std::string>(nb::repr(h)); }

// A mode the calibration store takes: none, an RF mode member of either kind,
// or its number; any other value as RFMode's own call takes it (enumMember).
std::optional<std::int64_t> storeMode(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (auto m = enumOrInt<RFMode>(h)) return static_cast<std::int64_t>(*m);
    if (auto m = enumOrInt<CellRFMode>(h)) return static_cast<std::int64_t>(*m);
    if (auto m = enumMember<RFMode>(h)) return static_cast<std::int64_t>(*m);
    throw ValueError(reprOf(h) + " is not a valid RFMode");
}

struct StoreMode : ObjectParam {
    std::optional<std::int64_t> get() const { return storeMode(object); }
};

// A mode of one board: what the store takes, of the TX/RX kind.
struct BoardMode : ObjectParam {
    RFMode get() const {
        if (auto v = storeMode(object)) {
            if (auto m = enumFromValue<RFMode>(*v)) return *m;
        }
        throw ValueError(reprOf(object) + " is not a valid RFMode");
    }
};

// The field member itself: its number names no field here.
struct FieldParam : ObjectParam {
    ChField get() const {
        ChField f;
        if (!PyLong_Check(object.ptr()) && nb::try_cast<ChField>(object, f)) return f;
        const std::string type = nb::cast<std::string>(nb::str(object.type().attr("__name__")));
        throw AttributeError("'" + type + "' object has no attribute 'name'");
    }
};

// The gains of the element check: a list and nothing else.
struct GainList : ObjectParam {
    Value get() const {
        if (!PyList_Check(object.ptr())) throw TypeError("gain must be a list, not " + reprOf(object.type()));
        return toValue(object);
    }
};

// Whether a common gain was given at all.
struct Given : ObjectParam {
    bool get() const { return !object.is_none(); }
};

using Polar = OptionalEnum<POLARIZATION>;

}  // namespace

void bindLumoChannels(LumoClass& cls) {
    // Computations only, but on the layout that another thread may be setting.
    cls.def("_convertBoard", opWith<Truncated>(&Lumo::convertBoard), "board"_a)
        .def("_convertChainICCh", opWith<Truncated, Truncated>(&Lumo::convertChainICCh), "channel"_a, "board"_a)
        .def("_phaseDegShift", opWith<Value, Truncated, Truth>(&Lumo::phaseDegShift), "deg"_a, "step"_a = Truncated{5},
             "divide"_a = Truth{true})
        // The checks may ask the table database.
        .def("_checkDR", opWith<StoreMode, double, Polar>(&Lumo::checkDR), "mode"_a, "gain"_a, "polar"_a = nb::none())
        .def("_checkCommonGain", opWith<BoardMode, Truncated, double, Polar>(&Lumo::checkCommonGain), "mode"_a,
             "board_idx"_a, "user_com_gain"_a, "polar"_a = nb::none())
        .def("_Lumo__checkELEDR", opWith<double, GainList, Given>(&Lumo::checkELEDR), "ele_limit"_a, "gain"_a,
             "com_gain"_a = nb::none())
        .def("_setChainConfig", opWith<Value, Truncated, Truncated, Value>(
                                    static_cast<RetType (Lumo::*)(const Value&, std::int64_t, std::int64_t, const Value&)>(
                                        &Lumo::setChainConfig)),
             "mode"_a, "chain_idx"_a, "beamId"_a = Truncated{0}, "config_list"_a = nb::list())
        .def("_setDevConfig", opWith<Truncated, Truncated, FieldParam, Value>(&Lumo::writeDevConfig), "board"_a,
             "channel"_a, "field"_a, "value"_a.none())
        .def("switchChannel", opWith<Truncated, Truth, Truncated>(&Lumo::switchChannel), "channel"_a, "disable"_a,
             "board"_a = Truncated{-1},
             "Switches one channel (1-based) off (disable true) or on in the current RF mode; channel 0 is every "
             "channel.")
        .def("getChannelSwitch", opWith<Value, Value, Truncated>(&Lumo::getChannelSwitch), "mode"_a,
             "polar"_a.none() = nb::none(), "chain"_a = Truncated{1},
             nb::sig("def getChannelSwitch(self, mode: orvanta.VYXPublic.RFMode | orvanta.VYXPublic.CellRFMode | int, "
                     "polar: orvanta.VYXPublic.POLARIZATION | int | None = None, chain: int = 1) -> "
                     "orvanta.VYXUtils.RetType"),
             "Which channels of one chain (1-based) are off in a mode: RetData is a list per IC of 0 (on) or 1 (off) "
             "per channel. Without polar (one polarisation) mode is an RFMode or its number; with polar (HORIZON or "
             "VERTICAL, on a dual-polarisation device, which needs it) a CellRFMode or its number.")
        .def("setChannelPhaseStep", opWith<Truncated, Truncated, Truncated>(&Lumo::setChannelPhaseStep), "channel"_a,
             "phase_step"_a, "board"_a = Truncated{-1},
             "Writes one channel's phase register step directly (no calibration) in the current RF mode.")
        .def("setChannelGainStep", opWith<Truncated, Truncated, Truncated>(&Lumo::setChannelGainStep), "channel"_a,
             "gain_step"_a, "board"_a = Truncated{-1},
             "Writes one channel's gain register step directly (no calibration) in the current RF mode.")
        .def("setComGainStep", opWith<Truncated, Truncated>(&Lumo::setComGainStep), "gain_step"_a,
             "board"_a = Truncated{-1}, "Writes an IC's common gain register step directly in the current RF mode.");
}

}  // namespace orvanta::py::lumo
