// The beam switch controller's operations the Ostra implements.
#include <array>

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "ostra/ostra_binding.hpp"
#include "orvanta/fastbeam/keeper.hpp"

namespace orvanta::py::ostra {

// A parameter of an editing operation, taken as given and read only once
// the fast-beam gate has passed: an old device answers its gate's refusal
// whatever the arguments are, and a new one asks its FPGA version first.
// The signature shows the kind W reads.
template <class W>
struct AfterGate {
    nb::handle object;
};

}  // namespace orvanta::py::ostra

namespace nanobind::detail {

// Any object, kept as given; the signature names the kind it is read as.
template <class W>
struct type_caster<orvanta::py::ostra::AfterGate<W>> {
    NB_TYPE_CASTER(orvanta::py::ostra::AfterGate<W>, make_caster<W>::Name)
    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        value.object = src;
        return true;
    }
};

}  // namespace nanobind::detail

namespace orvanta::py::ostra {

using namespace nb::literals;

namespace {

template <class W>
W readAfterGate(nb::handle h, const char* name) {
    if constexpr (std::is_same_v<W, Value>) {
        return toValue(h);
    } else if constexpr (std::is_same_v<W, Truth>) {
        return Truth{truthArg(h)};
    } else {
        nb::detail::make_caster<W> caster;
        if (!caster.from_python(h, static_cast<std::uint8_t>(nb::detail::cast_flags::convert), nullptr)) {
            if (PyErr_Occurred()) throw nb::python_error();
            wrongKind(h, name, nb::detail::make_caster<W>::Name.text);
        }
        return caster.operator nb::detail::cast_t<W>();
    }
}

// The gate first, under the device's lock like the operation; then the
// arguments are read, with the interpreter held, and the operation runs
// (its own gate finds the versions known and sends nothing).
template <class... W, class R, class... A>
auto gateFirst(R (Ostra::*fn)(A...), std::array<const char*, sizeof...(W)> names) {
    static_assert(sizeof...(W) == sizeof...(A), "one wrapper type per parameter");
    return [fn, names](Ostra& self, AfterGate<W>... given) -> R {
        if (auto refused = onDevice(self, [&] { return self.fastBeamGate(); })) return std::move(*refused);
        std::size_t i = 0;
        std::tuple<W...> values{readAfterGate<W>(given.object, names[i++])...};
        return std::apply([&](W&... v) { return callWith(self, fn, std::move(v)...); }, values);
    };
}

}  // namespace

// None reaches the operation too (.none()), to be refused after the gate.
void bindOstraFastBeam(OstraClass& cls) {
    cls.def("_create_beam_pattern_mgr", op(&Ostra::createBeamPatternMgr))
        .def("getFastBeamGain", gateFirst<Value, Truncated>(&Ostra::getFastBeamGain, {"rf_mode", "beam_id"}),
             "rf_mode"_a.none(), "beam_id"_a.none(),
             nb::sig("def getFastBeamGain(self, rf_mode: orvanta.VYXPublic.RFMode | int, beam_id: int) -> "
                     "orvanta.VYXUtils.RetType"),
             "One gain beam of the fast-beam table: RetData is its record (in web mode a map).")
        .def("getFastBeamPattern", gateFirst<Truncated>(&Ostra::getFastBeamPattern, {"beam_id"}), "beam_id"_a.none(),
             nb::sig("def getFastBeamPattern(self, beam_id: int) -> orvanta.VYXUtils.RetType"),
             "One phase beam of the fast-beam table: RetData is its record (in web mode a map).")
        .def("setFastBeamGain",
             gateFirst<Value, Truncated, Truth, Truncated, Truncated>(
                 &Ostra::setFastBeamGain, {"rf_mode", "beam_id", "enable", "com_gain", "ele_gain"}),
             "rf_mode"_a.none(), "beam_id"_a.none(), "enable"_a.none(), "com_gain"_a.none() = 0, "ele_gain"_a.none() = 0,
             nb::sig("def setFastBeamGain(self, rf_mode: orvanta.VYXPublic.RFMode | int, beam_id: int, enable: bool, "
                     "com_gain: float = 0, ele_gain: float = 0) -> orvanta.VYXUtils.RetType"),
             "Sets one gain beam of the in-memory fast-beam table: enabled, common and element gain in dB.")
        .def("setFastBeamPatternThetaPhi",
             gateFirst<Truncated, double, double, double>(&Ostra::setFastBeamPatternThetaPhi,
                                                          {"beam_id", "rf_freq", "theta", "phi"}),
             "beam_id"_a.none(), "rf_freq"_a.none(), "theta"_a.none(), "phi"_a.none(),
             nb::sig("def setFastBeamPatternThetaPhi(self, beam_id: int, rf_freq: float, theta: float, phi: float) -> "
                     "orvanta.VYXUtils.RetType"),
             "Sets one phase beam of the in-memory fast-beam table: RF frequency in kHz, theta and phi in degrees.")
        .def("setFastBeamPatternAzEl",
             gateFirst<Truncated, double, double, double>(&Ostra::setFastBeamPatternAzEl,
                                                          {"beam_id", "rf_freq", "azimuth", "elevation"}),
             "beam_id"_a.none(), "rf_freq"_a.none(), "azimuth"_a.none(), "elevation"_a.none(),
             nb::sig("def setFastBeamPatternAzEl(self, beam_id: int, rf_freq: float, azimuth: float, elevation: float) "
                     "-> orvanta.VYXUtils.RetType"),
             "Sets one phase beam of the in-memory fast-beam table: RF frequency in kHz, azimuth and elevation in "
             "degrees.");
}

}  // namespace orvanta::py::ostra
