// The beam switch controller's operations the Ostra implements.
#include <array>
#include <tuple>
#include <utility>

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/method_descriptor.hpp"
#include "common/wraps.hpp"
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
        // Read in the order of the parameters: a braced list runs its items in order.
        auto values = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::tuple<W...>{readAfterGate<W>(given.object, names[I])...};
        }(std::index_sequence_for<W...>{});
        return std::apply([&](W&... v) { return callWith(self, fn, std::move(v)...); }, values);
    };
}

// The Ostra's own making of its keeper: what a subclass's override reaches
// through super(), run once.
std::shared_ptr<fastbeam::BeamTableKeeper> createKeeper(Ostra& d) {
    DeviceCall call(d);
    ::orvanta::device::BaseCallScope scope(&d, kCreateKeeper);
    return d.createBeamPatternMgr();
}

// The keeper in place (None before the first use): a script may put its own
// there, or None to have the next use make one. The keeper replaced is
// dropped once the device is let go of.
nb::object keeperInPlace(const Ostra& d) {
    std::shared_ptr<fastbeam::BeamTableKeeper> mgr = onDevice(d, [&] { return d.beamPatternMgrIfMade(); });
    return nb::cast(std::move(mgr));
}

void putKeeper(Ostra& d, nb::handle given) {
    std::shared_ptr<fastbeam::BeamTableKeeper> mgr;
    if (!given.is_none() && !nb::try_cast(given, mgr))
        throw TypeError("_beam_pattern_mgr must be a BeamTableKeeper or None, not " +
                        nb::cast<std::string>(given.type().attr("__name__")));
    std::shared_ptr<fastbeam::BeamTableKeeper> replaced = onDevice(d, [&] { return d.replaceBeamPatternMgr(std::move(mgr)); });
    (void)replaced;
}

// The fast-beam gate as a decorator of the class, for a subclass's own
// operations: the wrapped operation runs only once the firmware and FPGA
// are new enough, else the first refusing check's result is the answer.
struct Gated {
    nb::object func;
};

nb::object gatedCall(nb::handle gated, nb::args args, nb::kwargs kwargs) {
    nb::object func = nb::cast<const Gated&>(gated).func;  // kept while the operation runs
    Ostra* d = nullptr;
    if (args.size() == 0 || !nb::try_cast(args[0], d, false) || !d)
        throw TypeError("a fast-beam operation is called with the Ostra first");
    if (auto refused = onDevice(*d, [&] { return d->fastBeamGate(); })) return nb::cast(std::move(*refused));
    return func(*args, **kwargs);
}

nb::object checkFbsSupport(nb::object func) {
    nb::object gated = nb::cast(Gated{std::move(func)});
    wrapsLike(gated, nb::cast<const Gated&>(gated).func);
    return gated;
}

// A map or a text of exactly the plain type, as the import's steps take them.
Value exactly(nb::handle h, bool (*check)(PyObject*), const char* name, const char* type) {
    if (!check(h.ptr()))
        throw TypeError(std::string(name) + " must be " + type + ", not " + nb::cast<std::string>(h.type().attr("__name__")));
    return toValue(h);
}
bool exactText(PyObject* o) { return PyUnicode_CheckExact(o); }
bool exactMap(PyObject* o) { return PyDict_CheckExact(o); }

RetType setFastBeamPattern(Ostra& d, nb::handle fbsId, nb::handle fbsCfg) {
    Value id = exactly(fbsId, exactText, "fbs_id", "str");
    Value cfg = exactly(fbsCfg, exactMap, "fbs_cfg", "dict");
    DeviceCall call(d);
    return d.setFastBeamPattern(id, cfg);
}

RetType setFastBeamGainForMode(Ostra& d, EnumOrInt<RFMode> rfMode, nb::handle key, nb::handle data) {
    const RFMode mode = rfMode.get();
    Value section = exactly(key, exactText, "key", "str");
    Value config = exactly(data, exactMap, "data", "dict");
    DeviceCall call(d);
    return d.setFastBeamGainForMode(mode, section.asText(), config);
}

}  // namespace

// None reaches the operation too (.none()), to be refused after the gate.
void bindOstraFastBeam(nb::module_& m, OstraClass& cls) {
    nb::class_<Gated> gated(m, "_FastBeamGated", nb::dynamic_attr(),
                            "An operation run only on firmware and an FPGA new enough for fast beam switching.");
    gated.def("__call__", &gatedCall);
    asMethodDescriptor(gated);
    cls.def_static("_check_FBS_support", &checkFbsSupport, "func"_a,
                   "Gates an operation: it runs only when the firmware (1.0.0.2) and the FPGA (0.2.4.4) are new "
                   "enough, else the first refusing check's result is returned.")
        .def("_syncFastBeamPattern", op(&Ostra::syncFastBeamPattern),
             "Writes every phase beam of the table with the store's phase lines (no gate, guard or bracket).")
        .def("_syncFastBeamGain", op(&Ostra::syncFastBeamGain),
             "Writes every gain beam of the table, TX then RX, with the store's gain lines (no gate, guard or bracket).")
        .def("_setFastBeamPattern", &setFastBeamPattern, "fbs_id"_a.none(), "fbs_cfg"_a.none(),
             "Sets one phase beam from an entry of a configuration's phase section.")
        .def("_setFastBeamGainForMode", &setFastBeamGainForMode, "rf_mode"_a, "key"_a.none(), "data"_a.none(),
             "Sets the gain beams of one direction from a configuration's tx_gain or rx_gain section.");
    cls.def(kCreateKeeper, &createKeeper, "A new beam table keeper for the Ostra: an OstraBeamTableKeeper.")
        .def_prop_rw("_beam_pattern_mgr", &keeperInPlace, &putKeeper, nb::arg("value").none(),
                     "The beam table keeper in place, None until the first use of beam_pattern_mgr.")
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
