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
// or its number.
std::optional<std::int64_t> storeMode(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (auto m = enumOrInt<RFMode>(h)) return static_cast<std::int64_t>(*m);
    if (auto m = enumOrInt<CellRFMode>(h)) return static_cast<std::int64_t>(*m);
    throw ValueError(reprOf(h) + " is not a valid RFMode");
}

RFMode boardMode(nb::handle h) {
    if (auto v = storeMode(h)) {
        if (auto m = enumFromValue<RFMode>(*v)) return *m;
    }
    throw ValueError(reprOf(h) + " is not a valid RFMode");
}

std::optional<POLARIZATION> polarArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (auto p = enumOrInt<POLARIZATION>(h)) return *p;
    throw ValueError(reprOf(h) + " is not a valid POLARIZATION");
}

// The field member itself: its number names no field here.
ChField fieldArg(nb::handle h) {
    ChField f;
    if (!PyLong_Check(h.ptr()) && nb::try_cast<ChField>(h, f)) return f;
    const std::string type = nb::cast<std::string>(nb::str(h.type().attr("__name__")));
    throw AttributeError("'" + type + "' object has no attribute 'name'");
}

}  // namespace

void bindLumoChannels(LumoClass& cls) {
    // Computations only, but on the layout that another thread may be setting.
    cls.def("_convertBoard", [](const Lumo& d, Truncated board) { return onDevice(d, [&] { return d.convertBoard(board); }); },
            "board"_a)
        .def("_convertChainICCh",
             [](const Lumo& d, Truncated channel, Truncated board) {
                 return onDevice(d, [&] { return d.convertChainICCh(channel, board); });
             },
             "channel"_a, "board"_a)
        .def("_phaseDegShift",
             [](const Lumo& d, const Value& deg, Truncated step, Truth divide) {
                 return onDevice(d, [&] { return d.phaseDegShift(deg, step, divide); });
             },
             "deg"_a, "step"_a = Truncated{5}, "divide"_a = Truth{true})
        // The checks may ask the table database.
        .def("_checkDR",
             [](Lumo& d, nb::handle mode, double gain, nb::handle polar) {
                 auto m = storeMode(mode);
                 auto p = polarArg(polar);
                 DeviceCall call(d);
                 return d.checkDR(m, gain, p);
             },
             "mode"_a, "gain"_a, "polar"_a = nb::none())
        .def("_checkCommonGain",
             [](Lumo& d, nb::handle mode, Truncated boardIdx, double gain, nb::handle polar) {
                 RFMode m = boardMode(mode);
                 auto p = polarArg(polar);
                 DeviceCall call(d);
                 return d.checkCommonGain(m, boardIdx, gain, p);
             },
             "mode"_a, "board_idx"_a, "user_com_gain"_a, "polar"_a = nb::none())
        .def("_Lumo__checkELEDR",
             [](const Lumo& d, double eleLimit, nb::handle gain, nb::handle comGain) {
                 if (!PyList_Check(gain.ptr())) throw TypeError("gain must be a list, not " + reprOf(gain.type()));
                 Value g = toValue(gain);
                 const bool withCom = !comGain.is_none();
                 return onDevice(d, [&] { return d.checkELEDR(eleLimit, g, withCom); });
             },
             "ele_limit"_a, "gain"_a, "com_gain"_a = nb::none())
        .def("_setChainConfig", opWith<Value, Truncated, Truncated, Value>(
                                    static_cast<RetType (Lumo::*)(const Value&, std::int64_t, std::int64_t, const Value&)>(
                                        &Lumo::setChainConfig)),
             "mode"_a, "chain_idx"_a, "beamId"_a = Truncated{0}, "config_list"_a = nb::list())
        .def("_setDevConfig",
             [](Lumo& d, Truncated board, Truncated channel, nb::handle field, const Value& value) {
                 ChField f = fieldArg(field);
                 DeviceCall call(d);
                 return d.writeDevConfig(board, channel, f, value);
             },
             "board"_a, "channel"_a, "field"_a, "value"_a.none())
        .def("switchChannel", opWith<Truncated, Truth, Truncated>(&Lumo::switchChannel), "channel"_a, "disable"_a,
             "board"_a = Truncated{-1})
        .def("getChannelSwitch", opWith<Value, Value, Truncated>(&Lumo::getChannelSwitch), "mode"_a,
             "polar"_a.none() = nb::none(), "chain"_a = Truncated{1})
        .def("setChannelPhaseStep", opWith<Truncated, Truncated, Truncated>(&Lumo::setChannelPhaseStep), "channel"_a,
             "phase_step"_a, "board"_a = Truncated{-1})
        .def("setChannelGainStep", opWith<Truncated, Truncated, Truncated>(&Lumo::setChannelGainStep), "channel"_a,
             "gain_step"_a, "board"_a = Truncated{-1})
        .def("setComGainStep", opWith<Truncated, Truncated>(&Lumo::setComGainStep), "gain_step"_a,
             "board"_a = Truncated{-1});
}

}  // namespace orvanta::py::lumo
