// orvanta.vyxdev.modules.beam_shapes: the fast-beam records: BeamMode, the
// abstract base BasePattern, the phase beam OstraFBSPattern and the gain
// beam OstraTDBSPattern. The records are the core's; BasePattern is a plain
// class added to their bases, so that a kind defined in Python derives from
// the same base.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/module.hpp"
#include "common/plain_bases.hpp"
#include "common/value_caster.hpp"
#include "fastbeam/records_binding.hpp"
#include "orvanta/fastbeam/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
namespace fb = orvanta::fastbeam;
using fb::FbsPattern;
using fb::TdbsPattern;
namespace pyfb = orvanta::py::fastbeam;

namespace {

// Raises a bare NotImplementedError. Marked noreturn, so the lambdas below that are declared to
// return nb::object may end by calling it without a return statement.
[[noreturn]] void notImplemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw nb::python_error();
}

// Calls Python's builtin classmethod type on the function. The result, stored in a class namespace
// or on a class, receives the class it is called through, so a Python subclass reaches from_dict
// and create with its own class.
nb::object classmethod(nb::object fn) {
    return nb::borrow(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(fn);
}

// Converts each positional argument through angleValue, so an angle pair given by position is read
// the same way as an angle keyword. Keywords go through recordEntries, and updateElement receives
// both together.
fb::RecordArgs recordArgs(nb::args args, nb::kwargs kwargs) {
    fb::RecordArgs a;
    for (nb::handle h : args) a.args.push_back(pyfb::angleValue(h));
    a.kwargs = pyfb::recordEntries(kwargs);
    return a;
}

// PyDict_Check also accepts dict subclasses. Every from_dict calls this before reading the map, so
// None or a list fails with TypeError rather than inside recordMap.
bool isDict(nb::handle h) { return PyDict_Check(h.ptr()); }

// The fields of a record as a tuple of Python values, in field order.
nb::tuple fbsFields(const FbsPattern& r) {
    // The tuple order is the __init__ parameter order. This lets __reduce__ and asClass pass the
    // tuple straight back as constructor arguments, and the names given to recordRepr must follow
    // the same order.
    return nb::make_tuple(pyfb::recordValue(r.configId()), pyfb::modeObject(r.mode()), pyfb::recordValue(r.freq()),
                          pyfb::recordValue(r.thetaPhiDeg()), pyfb::recordValue(r.azElDeg()));
}

// Same rule for the gain record: config_id, com_gain_db, enable, ele_gain_db, matching the
// __init__ parameters.
nb::tuple tdbsFields(const TdbsPattern& r) {
    return nb::make_tuple(pyfb::recordValue(r.configId()), pyfb::recordValue(r.comGainDb()),
                          pyfb::recordValue(r.enable()), pyfb::recordValue(r.eleGainDb()));
}

// Equal field by field, in field order, when both are of the same class.
template <class R, nb::tuple (*Fields)(const R&)>
nb::object recordEq(nb::handle self, nb::handle other) {
    // An exact type match is required. A subclass instance compared with a base instance returns
    // NotImplemented, so Python tries the reflected comparison and then falls back to identity.
    if (!other.type().is(self.type())) return nb::borrow(Py_NotImplemented);
    // Comparing the two field tuples uses Python equality on the converted values, so two records
    // that differ only in freq compare False.
    PyObject* r = PyObject_RichCompare(Fields(nb::cast<const R&>(self)).ptr(),
                                       Fields(nb::cast<const R&>(other)).ptr(), Py_EQ);
    // A null result means the comparison raised. Otherwise the new reference is stolen, so no
    // reference leaks.
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

template <class R, nb::tuple (*Fields)(const R&)>
nb::str recordRepr(nb::handle self, std::initializer_list<const char*> names) {
    // The names are paired with the field values by position and must be listed in the field
    // order.
    nb::tuple values = Fields(nb::cast<const R&>(self));
    // Uses the actual type's qualified name, so a Python subclass prints as its own name, e.g.
    // "MyBeam(config_id=..., mode=..., ...)".
    std::string text = nb::cast<std::string>(self.type().attr("__qualname__")) + "(";
    std::size_t i = 0;
    for (const char* n : names) {
        if (i) text += ", ";
        text += std::string(n) + "=" + nb::cast<std::string>(nb::repr(values[i++]));
    }
    return nb::str((text + ")").c_str());
}

// A subclass defined in Python gets its own class back: the record the core
// made, rebuilt through the subclass's constructor.
template <class R, nb::tuple (*Fields)(const R&)>
nb::object asClass(nb::handle cls, std::shared_ptr<R> made) {
    // Only when cls is exactly the bound class is the core's record handed back as is. Otherwise
    // its fields are unpacked into cls(...), the subclass's __init__ runs, and the record made
    // here is dropped.
    if (cls.is(nb::type<R>())) return nb::cast(std::move(made));
    return cls(*Fields(*made));
}

nb::object makeBasePattern(nb::module_& m) {
    // Class namespace handed to plainAbstractBase. The four names in the final list are passed as
    // the abstract ones, while validate stays concrete.
    nb::dict ns;
    // Accepts any keywords so that a call with fields fails with NotImplementedError, not with an
    // argument error.
    ns["update_element"] = (nb::cpp_function(
        [](nb::handle, nb::kwargs) { notImplemented(); }, nb::is_method(), nb::name("update_element"),
        "Changes fields of the record, given by name."));
    ns["serialize"] = (nb::cpp_function([](nb::handle) -> nb::object { notImplemented(); },
                                                              nb::is_method(), nb::name("serialize"),
                                                              "The record as a map."));
    // The type check comes first, so a non-dict argument gives TypeError even on the abstract
    // base.
    ns["from_dict"] = (classmethod(nb::cpp_function(
        [](nb::handle, nb::handle data) -> nb::object {
            if (!isDict(data)) throw nb::type_error("data must be a dict");
            notImplemented();
        },
        nb::is_method(), nb::name("from_dict"), "data"_a, nb::sig("def from_dict(cls, data: object) -> object"), "A new record of this kind from a map.")));
    ns["create"] = (classmethod(nb::cpp_function(
        [](nb::handle, Value beamId) -> nb::object {
            // beam_id is checked as an integer number before the abstract error is raised. The
            // converted value is discarded.
            fb::intOfNumber(beamId, "beam_id");
            notImplemented();
        },
        nb::is_method(), nb::name("create"), "beam_id"_a, nb::sig("def create(cls, beam_id: object) -> object"), "A new default record with the given id.")));
    // Concrete on the base and returns True for any record. The records do not redefine it.
    ns["validate"] = nb::cpp_function([](nb::handle) { return true; }, nb::is_method(), nb::name("validate"),
                                      "True: the records check each field as it is set.");
    return orvanta::py::plainAbstractBase(m, "BasePattern", "Protocol for all Beam structures", ns,
                                         {"update_element", "serialize", "from_dict", "create"});
}

}  // namespace

NB_MODULE(beam_shapes, m) {
    orvanta::py::setUpModule();
    m.doc() = "The records of a fast-beam table: phase beams (OstraFBSPattern: frequency and direction) and gain "
              "beams (OstraTDBSPattern: enable, common and element gain).";
    orvanta::py::importFoundation();

    // BeamMode is built with the functional Enum API. Each member's value is the field name of the
    // angle that mode uses, and module and qualname are set so pickling finds the enum under this
    // module.
    nb::object enumType = nb::module_::import_("enum").attr("Enum");
    nb::object beamMode = enumType("BeamMode", nb::make_tuple(nb::make_tuple("THETA_PHI", "theta_phi_deg"),
                                                               nb::make_tuple("AZ_EL", "az_el_deg")),
                                   "module"_a = m.attr("__name__"), "qualname"_a = "BeamMode");
    beamMode.attr("__doc__") = "FBS mode";
    m.attr("BeamMode") = beamMode;

    // Built before the records so it can be added to their bases at the end.
    nb::object basePattern = makeBasePattern(m);
    m.attr("BasePattern") = basePattern;

    auto fbs = nb::class_<FbsPattern, Object>(m, "OstraFBSPattern", "A single Config for Ostra (2 Polarizations)");
    fbs.def(
           "__init__",
           [](FbsPattern* self, nb::handle configId, nb::handle mode, nb::handle freq, nb::handle thetaPhi,
              nb::handle azEl) {
               // Mode goes through modeField. Both angle arguments default to None and pass
               // through angleValue, so either angle may be left out.
               new (self) FbsPattern(orvanta::py::toValue(configId), pyfb::modeField(mode), orvanta::py::toValue(freq),
                                     pyfb::angleValue(thetaPhi), pyfb::angleValue(azEl));
           },
           "config_id"_a.none(), "mode"_a.none(), "freq"_a.none(), "theta_phi_deg"_a.none() = nb::none(),
           "az_el_deg"_a.none() = nb::none())
        .def_prop_rw(
            "config_id", [](const FbsPattern& r) { return pyfb::recordValue(r.configId()); },
            [](FbsPattern& r, nb::handle v) { r.setConfigId(orvanta::py::toValue(v)); }, nb::arg("value").none())
        .def_prop_rw(
            "mode", [](const FbsPattern& r) { return pyfb::modeObject(r.mode()); },
            [](FbsPattern& r, nb::handle v) { r.setMode(pyfb::modeField(v)); }, nb::arg("value").none())
        .def_prop_rw(
            "freq", [](const FbsPattern& r) { return pyfb::recordValue(r.freq()); },
            [](FbsPattern& r, nb::handle v) { r.setFreq(orvanta::py::toValue(v)); }, nb::arg("value").none())
        .def_prop_rw(
            "theta_phi_deg", [](const FbsPattern& r) { return pyfb::recordValue(r.thetaPhiDeg()); },
            [](FbsPattern& r, nb::handle v) { r.setThetaPhiDeg(pyfb::angleValue(v)); }, nb::arg("value").none())
        .def_prop_rw(
            "az_el_deg", [](const FbsPattern& r) { return pyfb::recordValue(r.azElDeg()); },
            [](FbsPattern& r, nb::handle v) { r.setAzElDeg(pyfb::angleValue(v)); }, nb::arg("value").none())
        .def("update_element",
             [](FbsPattern& r, nb::args args, nb::kwargs kwargs) { r.updateElement(recordArgs(args, kwargs)); },
             nb::sig("def update_element(self, freq: float, theta_phi_deg: object = None, az_el_deg: object = None) -> None"),
             "Changes the frequency and the beam direction; the angle given sets the mode. All or nothing.")
        .def("serialize", [](const FbsPattern& r) { return orvanta::py::fromValue(r.serialize()); },
             "The record as a map: config_id, freq, and the angle pair of its mode.")
        .def("__eq__", &recordEq<FbsPattern, fbsFields>)
        .def("__repr__",
             [](nb::handle self) {
                 return recordRepr<FbsPattern, fbsFields>(self, {"config_id", "mode", "freq", "theta_phi_deg", "az_el_deg"});
             })
        .def("__reduce__", [](nb::handle self) {
            return nb::make_tuple(self.type(), fbsFields(nb::cast<const FbsPattern&>(self)));
        });
    // Equality is by field and the fields are settable, so instances are made unhashable.
    fbs.attr("__hash__") = nb::none();
    // Set after class_ as a classmethod so a subclass receives its own class through asClass. The
    // signature admits None, but isDict rejects it with TypeError.
    fbs.attr("from_dict") = classmethod(nb::cpp_function(
        [](nb::handle cls, nb::handle data) {
            if (!isDict(data)) throw nb::type_error("data must be a dict");
            return asClass<FbsPattern, fbsFields>(cls, FbsPattern::fromDict(pyfb::recordMap(data)));
        },
        nb::is_method(), nb::name("from_dict"), "data"_a.none(), nb::sig("def from_dict(cls, data: object | None) -> object"), "A new record from a map."));
    fbs.attr("create") = classmethod(nb::cpp_function(
        [](nb::handle cls, Value configId) {
            // create returns the core's base pointer, which is cast down to FbsPattern before
            // asClass rebuilds or returns it.
            return asClass<FbsPattern, fbsFields>(cls, std::static_pointer_cast<FbsPattern>(FbsPattern::create(configId)));
        },
        nb::is_method(), nb::name("create"), "config_id"_a.none(), nb::sig("def create(cls, config_id: object | None) -> object"), "A new default record: 28 GHz, theta and phi 0."));

    auto tdbs = nb::class_<TdbsPattern, Object>(m, "OstraTDBSPattern", "A single TDBS for Ostra (2 Polarizations)");
    // Only config_id is required. The gains default to 0 and enable to True, and every argument
    // accepts None.
    tdbs.def(
            "__init__",
            [](TdbsPattern* self, nb::handle configId, nb::handle com, nb::handle enable, nb::handle ele) {
                new (self) TdbsPattern(orvanta::py::toValue(configId), orvanta::py::toValue(com),
                                       orvanta::py::toValue(enable), orvanta::py::toValue(ele));
            },
            "config_id"_a.none(), "com_gain_db"_a.none() = 0, "enable"_a.none() = true, "ele_gain_db"_a.none() = 0)
        .def_prop_rw(
            "config_id", [](const TdbsPattern& r) { return pyfb::recordValue(r.configId()); },
            [](TdbsPattern& r, nb::handle v) { r.setConfigId(orvanta::py::toValue(v)); }, nb::arg("value").none())
        .def_prop_rw(
            "com_gain_db", [](const TdbsPattern& r) { return pyfb::recordValue(r.comGainDb()); },
            [](TdbsPattern& r, nb::handle v) { r.setComGainDb(orvanta::py::toValue(v)); }, nb::arg("value").none())
        .def_prop_rw(
            "enable", [](const TdbsPattern& r) { return pyfb::recordValue(r.enable()); },
            [](TdbsPattern& r, nb::handle v) { r.setEnable(orvanta::py::toValue(v)); }, nb::arg("value").none())
        .def_prop_rw(
            "ele_gain_db", [](const TdbsPattern& r) { return pyfb::recordValue(r.eleGainDb()); },
            [](TdbsPattern& r, nb::handle v) { r.setEleGainDb(orvanta::py::toValue(v)); }, nb::arg("value").none())
        .def("update_element",
             [](TdbsPattern& r, nb::args args, nb::kwargs kwargs) { r.updateElement(recordArgs(args, kwargs)); },
             nb::sig("def update_element(self, enable: bool | None = None, com_gain_db: float | None = None, "
                     "ele_gain_db: int | None = None) -> None"),
             "Changes the fields given (None keeps a field). All or nothing.")
        .def("serialize", [](const TdbsPattern& r) { return orvanta::py::fromValue(r.serialize()); },
             "The record as a map: config_id, enable, ele_gain_db, com_gain_db.")
        .def("__eq__", &recordEq<TdbsPattern, tdbsFields>)
        .def("__repr__",
             [](nb::handle self) {
                 // Names in tdbsFields order. Note that it differs from the serialize order given
                 // in that method's docstring.
                 return recordRepr<TdbsPattern, tdbsFields>(self, {"config_id", "com_gain_db", "enable", "ele_gain_db"});
             })
        .def("__reduce__", [](nb::handle self) {
            return nb::make_tuple(self.type(), tdbsFields(nb::cast<const TdbsPattern&>(self)));
        });
    // Unhashable for the same reason as the phase record: equality by mutable fields.
    tdbs.attr("__hash__") = nb::none();
    // Same flow as the phase record: reject a non-dict, read the map, then return the record or
    // rebuild it through a subclass.
    tdbs.attr("from_dict") = classmethod(nb::cpp_function(
        [](nb::handle cls, nb::handle data) {
            if (!isDict(data)) throw nb::type_error("data must be a dict");
            return asClass<TdbsPattern, tdbsFields>(cls, TdbsPattern::fromDict(pyfb::recordMap(data)));
        },
        nb::is_method(), nb::name("from_dict"), "data"_a.none(), nb::sig("def from_dict(cls, data: object | None) -> object"), "A new record from a map."));
    tdbs.attr("create") = classmethod(nb::cpp_function(
        [](nb::handle cls, Value configId) {
            // create's pointer is cast down to TdbsPattern, then handled by asClass as with the
            // phase beam.
            return asClass<TdbsPattern, tdbsFields>(cls, std::static_pointer_cast<TdbsPattern>(TdbsPattern::create(configId)));
        },
        nb::is_method(), nb::name("create"), "config_id"_a.none(), nb::sig("def create(cls, config_id: object | None) -> object"), "A new default record: disabled, both gains 0."));

    // Added last, once both classes are complete. Both records also define update_element,
    // serialize, from_dict and create themselves, alongside the base's versions.
    orvanta::py::addPlainBases(fbs, {basePattern});
    orvanta::py::addPlainBases(tdbs, {basePattern});
}
