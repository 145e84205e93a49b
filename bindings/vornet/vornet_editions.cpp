// The Vornet editions with firmware steering: the tile VornetQemra and the
// panel VornetTrevik. What they inherit and replace in C++ (the bring-up,
// the frequency stubs, the TR switch, the panel's channel switch) stays
// bound on the Lumo and the Vornet; rebound here is what takes other
// parameters.
#include <nanobind/stl/optional.h>

#include "common/args.hpp"
#include "common/host_compare.hpp"
#include "common/value_caster.hpp"
#include "orvanta/base/errors.hpp"
#include "vornet/vornet_binding.hpp"

namespace orvanta::py::vornet {

using namespace nb::literals;
using ::orvanta::vornet::VornetQemra;
using ::orvanta::vornet::VornetTrevik;

namespace {

// A truth value as 0 / 1, an integer (of any size) as itself.
struct IntOrTruth : ObjectParam {
    static constexpr auto TypeName = nb::detail::const_name("bool | int");
    Value get() const {
        if (PyBool_Check(object.ptr())) return Value(std::int64_t{object.ptr() == Py_True ? 1 : 0});
        if (PyLong_Check(object.ptr())) return toValue(object);
        throw TypeError(std::string("disable must be a bool or an integer, not ") + Py_TYPE(object.ptr())->tp_name);
    }
};

// A number the power-IC range is compared with as the host compares it: an
// integer of any size, a real, a truth value as 0 / 1 (NumPy's too), an
// object with __index__ as its integer, judged by the core; a NumPy array
// of no dimensions as its one element is; any other number (a fraction, a
// decimal, a NumPy real) judged here by the host's own `1 <= n <= 16` and
// sent as its str(). Whatever that comparison refuses raises its own error
// (a complex number, NumPy's too, as the host refuses its own); what is no
// number cannot be compared.
struct PwrIcNumber : ObjectParam {
    static bool isNumber(PyObject* o) {
        static PyObject* number = nb::module_::import_("numbers").attr("Number").inc_ref().ptr();
        return isInstance(o, number);
    }

    static bool isInstance(PyObject* o, PyObject* type) {
        const int is = PyObject_IsInstance(o, type);
        if (is < 0) throw nb::python_error();
        return is == 1;
    }

    // NumPy, when it is loaded (an object of its types means it is); it is
    // never imported here.
    static std::optional<nb::object> loadedNumpy() {
        const nb::str name("numpy");
        PyObject* m = PyImport_GetModule(name.ptr());
        if (m) return nb::steal(m);
        if (PyErr_Occurred()) throw nb::python_error();
        return std::nullopt;
    }

    static constexpr auto TypeName = nb::detail::const_name("int | float");
    Value get() const { return judged(object, true); }

    static Value judged(nb::handle h, bool unwrap) {
        PyObject* o = h.ptr();
        if (PyBool_Check(o)) return Value(std::int64_t{o == Py_True ? 1 : 0});
        if (PyLong_Check(o) || PyFloat_Check(o)) return toValue(h);
        if (auto np = loadedNumpy()) {
            // Compared with integers, NumPy's truth value is Python's; an
            // array of no dimensions compares, and is sent, as its element
            // (a NumPy number still: a float32 prints as the array does).
            if (isInstance(o, np->attr("bool_").ptr())) {
                const int truth = PyObject_IsTrue(o);
                if (truth < 0) throw nb::python_error();
                return Value(std::int64_t{truth});
            }
            if (unwrap && isInstance(o, np->attr("ndarray").ptr()) && nb::cast<std::int64_t>(h.attr("ndim")) == 0) {
                nb::object element = nb::steal(PyObject_GetItem(o, nb::tuple().ptr()));
                if (!element.is_valid()) throw nb::python_error();
                return judged(element, false);
            }
        }
        if (PyIndex_Check(o)) {
            CallingPython py;
            return toValue(py.index(h));
        }
        if (!isNumber(o))
            throw TypeError(std::string("'<=' not supported between instances of 'int' and '") + Py_TYPE(o)->tp_name + "'");
        const nb::int_ one(1), sixteen(16);
        const bool inRange = hostCompare(one, h, Py_LE) && hostCompare(h, sixteen, Py_LE);
        std::string text = nb::cast<std::string>(nb::str(h));
        // The text becomes a field of one line: a number's own str() never
        // ends a line or a field.
        if (text.find_first_of(std::string("\r\n,\0", 4)) != std::string::npos)
            throw ValueError("pwr_ic prints as no single field: " + nb::cast<std::string>(nb::repr(h)));
        return Value(std::make_shared<::orvanta::vornet::JudgedPwrIC>(inRange, std::move(text), Py_TYPE(o)->tp_name));
    }
};

// The fixed default lists, made once as the class is bound and never changed.
nb::list allSlots() { return nb::list(nb::make_tuple(1, 2, 3, 4)); }
nb::list wholeWindow() { return nb::list(nb::make_tuple(nb::make_tuple(0, 0), nb::make_tuple(15, 15))); }

using BeamAngle6 = RetType (VornetQemra::*)(const Value&, const Value&, const Value&, const Value&, const Value&, const Value&);
using BeamAngle4 = RetType (VornetTrevik::*)(const Value&, const Value&, const Value&, const Value&);
// The shared operation as one of the bound class, which nanobind knows.
template <class C>
using LOFreq = RetType (C::*)(const Value&);
using TileRFMode = RetType (VornetQemra::*)(const Value&);

}  // namespace

// The default polarisation as the member itself (a flag member would be cast
// to its number).
static nb::object dualMember() { return nb::module_::import_("orvanta.VYXPublic").attr("POLARIZATION").attr("DUAL"); }

void bindVornetQemra(QemraClass& cls) {
    const nb::object zero = nb::int_(0), dual = dualMember();
    // The Lumo's name is a forwarder to its calibration store (no function
    // a method can hide): this one is made apart and set in its place.
    cls.attr("getFrequencyList") = nb::cpp_function(
        op(static_cast<RetType (VornetQemra::*)()>(&VornetQemra::getFrequencyList)), nb::name("getFrequencyList"),
        nb::is_method(), "The frequencies the tile supports: RetData is a list.");
    cls.def_prop_rw("_VornetQemra__init_list", getter(&VornetQemra::initStatusList), setter(&VornetQemra::setInitStatusList))
        .def_prop_rw("_rf_mode_list", getter(&VornetQemra::rfModeList), setter(&VornetQemra::setRfModeList))
        .def_prop_rw("_supported_freq", getter(&VornetQemra::supportedFreq), setter(&VornetQemra::setSupportedFreq))
        .def_prop_rw("_cali_tbl", getter(&VornetQemra::caliTbl), setter(&VornetQemra::setCaliTbl))
        .def_prop_rw("_cali_tbl_L2", getter(&VornetQemra::caliTblL2), setter(&VornetQemra::setCaliTblL2))
        .def_prop_rw("_ref_poll_pause", getter(&VornetQemra::pollPause), setter(&VornetQemra::setPollPause))
        .def("_initBF",
             [](VornetQemra& d, const Value& slots) {
                 // None is no list here: only C++ callers mean "every slot" by it.
                 DeviceCall call(d);
                 return d.initBF(slots);
             },
             "slots"_a.none() = allSlots())
        .def("getInitStatus", op(&VornetQemra::getInitStatus),
             "The slots' bring-up results so far: RetData is a list; nothing is sent.")
        .def("getRFMode", op(static_cast<TileRFMode>(&VornetQemra::getRFMode)), "slots"_a.none() = allSlots(),
             nb::sig("def getRFMode(self, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType"),
             "The RF mode of each slot given, read from the device: RetData reports it per slot.")
        .def("setRFMode", opWith<Value, OptionalValue>(&VornetQemra::setRFMode), "mode"_a.none(),
             "slots"_a.none() = allSlots(),
             nb::sig("def setRFMode(self, mode: orvanta.VYXPublic.CellRFMode | int, slots: list[int] = [1, 2, 3, "
                     "4]) -> orvanta.VYXUtils.RetType"),
             "Puts the slots given in one RF mode (TX, RX or STANDBY).")
        .def("disableSlot", opWith<Truth, Value, Value, Value>(&VornetQemra::disableSlot), "disable"_a = Truth{false},
             "mode"_a.none() = CellRFMode::STANDBY, "polar"_a.none() = dual, "slots"_a.none() = allSlots(),
             nb::sig("def disableSlot(self, disable: bool = False, mode: orvanta.VYXPublic.CellRFMode | int = "
                     "orvanta.VYXPublic.CellRFMode.STANDBY, "
                     "polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, slots: "
                     "list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType"),
             "Disables (or enables again) the slots given for one RF mode and polarisation.")
        .def("setBeamAngle", op(static_cast<BeamAngle6>(&VornetQemra::setBeamAngle)), "gain_att_step"_a.none() = zero,
             "theta"_a.none() = zero, "phi"_a.none() = zero, "mode"_a.none() = CellRFMode::STANDBY,
             "polar"_a.none() = dual, "slots"_a.none() = allSlots(),
             nb::sig("def setBeamAngle(self, gain_att_step: int = 0, theta: float = 0, phi: float = 0, "
                     "mode: orvanta.VYXPublic.CellRFMode | int = orvanta.VYXPublic.CellRFMode.STANDBY, polar: "
                     "orvanta.VYXPublic.POLARIZATION | int = "
                     "orvanta.VYXPublic.POLARIZATION.DUAL, slots: list[int] = [1, 2, 3, 4]) -> "
                     "orvanta.VYXUtils.RetType"),
             "Steers the slots given to theta and phi (degrees) with a gain attenuation in steps; the firmware "
             "computes the beam. mode must be TX or RX.")
        .def("setFlexibleBeam", op(&VornetQemra::setFlexibleBeam), "gain_att_step"_a.none() = zero,
             "theta"_a.none() = zero, "phi"_a.none() = zero, "mode"_a.none() = CellRFMode::STANDBY,
             "polar"_a.none() = dual, "beam_range"_a.none() = wholeWindow(),
             nb::sig("def setFlexibleBeam(self, gain_att_step: int = 0, theta: float = 0, phi: float = 0, "
                     "mode: orvanta.VYXPublic.CellRFMode | int = orvanta.VYXPublic.CellRFMode.STANDBY, polar: "
                     "orvanta.VYXPublic.POLARIZATION | int = "
                     "orvanta.VYXPublic.POLARIZATION.DUAL, beam_range: list[tuple[int, int]] = [(0, 0), (15, 15)]) "
                     "-> orvanta.VYXUtils.RetType"),
             "Steers the elements within beam_range (first and last element row, column) to theta and phi "
             "(degrees) with a gain attenuation in steps.")
        .def("_setBeamBase", op(&VornetQemra::setBeamBase), "gain_att_step"_a.none(), "theta"_a.none(), "phi"_a.none(),
             "mode"_a.none(), "polar"_a.none(), "beam_range"_a.none())
        .def("setAmpAttenuation", op(&VornetQemra::setAmpAttenuation), "mode"_a.none(),
             "polar"_a.none() = dual, "att_com"_a.none() = nb::int_(15), "att_ele"_a.none() = nb::int_(15),
             "slots"_a.none() = allSlots(),
             nb::sig("def setAmpAttenuation(self, mode: orvanta.VYXPublic.CellRFMode | int, polar: "
                     "orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, "
                     "att_com: int = 15, att_ele: int = 15, slots: list[int] = [1, 2, 3, 4]) -> "
                     "orvanta.VYXUtils.RetType"),
             "Sets the amplifier ICs' common and element attenuation steps of the slots given.")
        .def("setUdAttenuation", op(&VornetQemra::setUdAttenuation), "mode"_a.none(),
             "polar"_a.none() = dual, "ud_att_step"_a.none() = nb::int_(15), "slots"_a.none() = allSlots(),
             nb::sig("def setUdAttenuation(self, mode: orvanta.VYXPublic.CellRFMode | int, polar: "
                     "orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, "
                     "ud_att_step: int = 15, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType"),
             "Sets the up/down converter's attenuation step of the transmit or receive path of the slots given.")
        .def("getCaliTable", op(&VornetQemra::getCaliTable), "slots"_a.none() = allSlots(),
             nb::sig("def getCaliTable(self, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType"),
             "The slots' calibration table: RetData maps \"theta_max\" and each slot's number (as text) to its "
             "entries.")
        .def("setLOFreq", opWith<Number<"freq">>(static_cast<LOFreq<VornetQemra>>(&VornetQemra::setLOFreq)), "freq"_a,
             "Sets the LO frequency in kHz.")
        .def("getUDState", opWith<Truth>(&VornetQemra::getUDState), "returnIntState"_a = Truth{false},
             "Whether the converter's LO is locked: RetData is a UD_PLO member (its number when returnIntState).")
        .def("getRefConfig", opWith<Truth>(&VornetQemra::getRefConfig), "returnIntSource"_a = Truth{false},
             "The reference source configured: RetData is a UD_REF member (its number when returnIntSource).")
        .def("_setRefConfig", opWith<EnumOrInt<UD_REF>>(&VornetQemra::setRefConfig), "source"_a)
        .def("setRefSource",
             opWith<EnumOrInt<UD_REF>, Number<"ext_ref_freq">, Number<"timeout">>(&VornetQemra::setRefSource),
             "source"_a.none(), "ext_ref_freq"_a = nb::float_(100000.0), "timeout"_a = zero,
             nb::sig("def setRefSource(self, source: orvanta.VYXPublic.UD_REF | int, ext_ref_freq: int | float = "
                     "100000.0, timeout: int | float = 0) -> orvanta.VYXUtils.RetType"),
             "Switches the reference source (the external reference's frequency in kHz is only logged) and waits up "
             "to timeout seconds for the LO to lock again; ERROR_REF_CHANGE when it does not.");
}

void bindVornetTrevik(TrevikClass& cls) {
    const nb::object zero = nb::int_(0), dual = dualMember();
    cls.def("setBeamAngle", op(static_cast<BeamAngle4>(&VornetTrevik::setBeamAngle)), "gain_db"_a.none() = zero,
            "theta"_a.none() = zero, "phi"_a.none() = zero, "polar"_a.none() = dual,
            nb::sig("def setBeamAngle(self, gain_db: float = 0, theta: float = 0, phi: float = 0, polar: "
                    "orvanta.VYXPublic.POLARIZATION | int = "
                    "orvanta.VYXPublic.POLARIZATION.DUAL) -> orvanta.VYXUtils.RetType"),
            "Steers the panel's beam to theta and phi (degrees) with gain_db (dB).")
        .def("setPwrIC", opWith<PwrIcNumber, IntOrTruth>(&VornetTrevik::setPwrIC), "pwr_ic"_a,
             "disable"_a = nb::bool_(false),
             "Switches the supply of one power IC (1 to 16) off (disable true) or on; any other number answers "
             "ERROR_CMD_PARAM.")
        .def("setLOFreq", opWith<Number<"freq">>(static_cast<LOFreq<VornetTrevik>>(&VornetTrevik::setLOFreq)), "freq"_a,
             "Sets the LO frequency in kHz.");
}

}  // namespace orvanta::py::vornet
