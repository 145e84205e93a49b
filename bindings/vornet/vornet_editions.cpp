// The Vornet editions with firmware steering: the tile VornetQemra and the
// panel VornetTrevik. What they inherit and replace in C++ (the bring-up,
// the frequency stubs, the TR switch, the panel's channel switch) stays
// bound on the Lumo and the Vornet; rebound here is what takes other
// parameters.
#include <nanobind/stl/optional.h>

#include "common/args.hpp"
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
    Value get() const {
        if (PyBool_Check(object.ptr())) return Value(std::int64_t{object.ptr() == Py_True ? 1 : 0});
        if (PyLong_Check(object.ptr())) return toValue(object);
        throw TypeError(std::string("disable must be a bool or an integer, not ") + Py_TYPE(object.ptr())->tp_name);
    }
};

// A number the power-IC range is compared with as the host compares it: an
// integer of any size, a real, a truth value as 0 / 1, an object with
// __index__ as its integer; anything else cannot be compared.
struct PwrIcNumber : ObjectParam {
    Value get() const {
        PyObject* o = object.ptr();
        if (PyBool_Check(o)) return Value(std::int64_t{o == Py_True ? 1 : 0});
        if (PyLong_Check(o) || PyFloat_Check(o)) return toValue(object);
        if (PyIndex_Check(o)) {
            nb::object n = nb::steal(PyNumber_Index(o));
            if (!n.is_valid()) throw nb::python_error();
            return toValue(n);
        }
        throw TypeError(std::string("'<=' not supported between instances of 'int' and '") + Py_TYPE(o)->tp_name + "'");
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
        nb::is_method());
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
        .def("getInitStatus", op(&VornetQemra::getInitStatus))
        .def("getRFMode", op(static_cast<TileRFMode>(&VornetQemra::getRFMode)), "slots"_a.none() = allSlots())
        .def("setRFMode", opWith<Value, OptionalValue>(&VornetQemra::setRFMode), "mode"_a.none(),
             "slots"_a.none() = allSlots())
        .def("disableSlot", opWith<Truth, Value, Value, Value>(&VornetQemra::disableSlot), "disable"_a = Truth{false},
             "mode"_a.none() = CellRFMode::STANDBY, "polar"_a.none() = dual, "slots"_a.none() = allSlots())
        .def("setBeamAngle", op(static_cast<BeamAngle6>(&VornetQemra::setBeamAngle)), "gain_att_step"_a.none() = zero,
             "theta"_a.none() = zero, "phi"_a.none() = zero, "mode"_a.none() = CellRFMode::STANDBY,
             "polar"_a.none() = dual, "slots"_a.none() = allSlots())
        .def("setFlexibleBeam", op(&VornetQemra::setFlexibleBeam), "gain_att_step"_a.none() = zero,
             "theta"_a.none() = zero, "phi"_a.none() = zero, "mode"_a.none() = CellRFMode::STANDBY,
             "polar"_a.none() = dual, "beam_range"_a.none() = wholeWindow())
        .def("_setBeamBase", op(&VornetQemra::setBeamBase), "gain_att_step"_a.none(), "theta"_a.none(), "phi"_a.none(),
             "mode"_a.none(), "polar"_a.none(), "beam_range"_a.none())
        .def("setAmpAttenuation", op(&VornetQemra::setAmpAttenuation), "mode"_a.none(),
             "polar"_a.none() = dual, "att_com"_a.none() = nb::int_(15), "att_ele"_a.none() = nb::int_(15),
             "slots"_a.none() = allSlots())
        .def("setUdAttenuation", op(&VornetQemra::setUdAttenuation), "mode"_a.none(),
             "polar"_a.none() = dual, "ud_att_step"_a.none() = nb::int_(15), "slots"_a.none() = allSlots())
        .def("getCaliTable", op(&VornetQemra::getCaliTable), "slots"_a.none() = allSlots())
        .def("setLOFreq", opWith<Number<"freq">>(static_cast<LOFreq<VornetQemra>>(&VornetQemra::setLOFreq)), "freq"_a)
        .def("getUDState", opWith<Truth>(&VornetQemra::getUDState), "returnIntState"_a = Truth{false})
        .def("getRefConfig", opWith<Truth>(&VornetQemra::getRefConfig), "returnIntSource"_a = Truth{false})
        .def("_setRefConfig", opWith<EnumOrInt<UD_REF>>(&VornetQemra::setRefConfig), "source"_a)
        .def("setRefSource",
             opWith<EnumOrInt<UD_REF>, Number<"ext_ref_freq">, Number<"timeout">>(&VornetQemra::setRefSource),
             "source"_a, "ext_ref_freq"_a = nb::float_(100000.0), "timeout"_a = zero);
}

void bindVornetTrevik(TrevikClass& cls) {
    const nb::object zero = nb::int_(0), dual = dualMember();
    cls.def("setBeamAngle", op(static_cast<BeamAngle4>(&VornetTrevik::setBeamAngle)), "gain_db"_a.none() = zero,
            "theta"_a.none() = zero, "phi"_a.none() = zero, "polar"_a.none() = dual)
        .def("setPwrIC", opWith<PwrIcNumber, IntOrTruth>(&VornetTrevik::setPwrIC), "pwr_ic"_a.none(),
             "disable"_a = nb::bool_(false))
        .def("setLOFreq", opWith<Number<"freq">>(static_cast<LOFreq<VornetTrevik>>(&VornetTrevik::setLOFreq)), "freq"_a);
}

}  // namespace orvanta::py::vornet
