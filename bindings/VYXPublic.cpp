// orvanta.VYXPublic: the public enumerations and records.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "common/checked_cast.hpp"
#include "common/enums.hpp"
#include "common/module.hpp"
#include "orvanta/public/enums.hpp"

namespace nb = nanobind;
using namespace orvanta;

namespace {

constexpr const char* kModule = "orvanta.VYXPublic";

constexpr const char* kBficFields[] = {"tx", "rx"};

// BFICConfig.__init__(tx=<new map>, rx=<new map>), by position or name, with
// the host's own messages for a wrong call.
void bficInit(nb::handle self, nb::args args, nb::kwargs kwargs) {
    constexpr std::size_t n = std::size(kBficFields);
    if (args.size() > n)
        throw nb::type_error(("BFICConfig.__init__() takes from 1 to " + std::to_string(n + 1) +
                              " positional arguments but " + std::to_string(args.size() + 1) + " were given")
                                 .c_str());
    nb::object values[n];
    for (std::size_t i = 0; i < args.size(); ++i) values[i] = nb::borrow(args[i]);
    for (auto [k, v] : kwargs) {
        if (!PyUnicode_AsUTF8(k.ptr())) {
            PyErr_Clear();  // a name with no UTF-8 form is none of ours
            throw nb::type_error(("BFICConfig.__init__() got an unexpected keyword argument " + py::utf8(nb::repr(k))).c_str());
        }
        std::string key = py::utf8(k);
        auto at = std::find_if(std::begin(kBficFields), std::end(kBficFields), [&](const char* f) { return key == f; });
        if (at == std::end(kBficFields))
            throw nb::type_error(("BFICConfig.__init__() got an unexpected keyword argument '" + key + "'").c_str());
        nb::object& slot = values[at - std::begin(kBficFields)];
        if (slot.is_valid())
            throw nb::type_error(("BFICConfig.__init__() got multiple values for argument '" + key + "'").c_str());
        slot = nb::borrow(v);
    }
    // Each record gets maps of its own.
    for (std::size_t i = 0; i < n; ++i) nb::setattr(self, kBficFields[i], values[i].is_valid() ? values[i] : nb::dict());
}

nb::tuple bficValues(nb::handle self) { return nb::make_tuple(self.attr("tx"), self.attr("rx")); }

nb::str bficRepr(nb::handle self) {
    // A record that holds itself prints as "..." there.
    int seen = Py_ReprEnter(self.ptr());
    if (seen < 0) throw nb::python_error();
    if (seen > 0) return nb::str("...");
    struct Leave {
        PyObject* p;
        ~Leave() { Py_ReprLeave(p); }
    } leave{self.ptr()};
    std::string text = nb::cast<std::string>(self.type().attr("__qualname__"));
    const char* sep = "(";
    for (const char* f : kBficFields) text += std::string(sep) + f + "=" + nb::cast<std::string>(nb::repr(self.attr(f))), sep = ", ";
    return nb::str((text + ")").c_str());
}

nb::object bficEq(nb::handle self, nb::handle other) {
    if (!other.type().is(self.type())) return nb::borrow(Py_NotImplemented);
    PyObject* r = PyObject_RichCompare(bficValues(self).ptr(), bficValues(other).ptr(), Py_EQ);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// The RIS inputs are maps typed for readers and checkers and plain dicts at
// run time, as the host's typed dictionaries are, built here so that the
// typing machinery is not imported with the package: calling the type gives
// a dict, and asking whether an object is one is refused, since a dict
// cannot tell.
nb::object typedMapMeta(nb::handle builtins) {
    nb::handle type(reinterpret_cast<PyObject*>(&PyType_Type));
    nb::dict ns;
    ns["__module__"] = kModule;
    ns["__call__"] = builtins.attr("dict");
    nb::object refuse = nb::cpp_function(
        [](nb::handle, nb::handle) -> bool { throw nb::type_error("TypedDict does not support instance and class checks"); },
        nb::is_method());
    ns["__instancecheck__"] = refuse;
    ns["__subclasscheck__"] = refuse;
    return type("_TypedMapMeta", nb::make_tuple(type), ns);
}

nb::object typedMap(nb::handle meta, const char* name, std::initializer_list<std::pair<const char*, nb::object>> fields,
                    bool total) {
    nb::dict ns, annotations;
    nb::set keys;
    for (const auto& [field, kind] : fields) {
        annotations[field] = kind;
        keys.add(nb::str(field));
    }
    nb::object frozen = nb::borrow(reinterpret_cast<PyObject*>(&PyFrozenSet_Type));
    ns["__module__"] = kModule;
    ns["__qualname__"] = name;
    ns["__annotations__"] = annotations;
    ns["__required_keys__"] = frozen(total ? nb::object(keys) : nb::object(nb::tuple()));
    ns["__optional_keys__"] = frozen(total ? nb::object(nb::tuple()) : nb::object(keys));
    ns["__total__"] = total;
    return meta(name, nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type))), ns);
}

// The records are the host's own record kinds, so that they unpack, compare
// and save like any other: angle pairs and an IC's settings are named
// tuples (built by position or field name; an unknown or missing field is a
// type error), the per-direction configuration a plain class with the
// behaviour of a data class (directions default to new empty maps; equal
// field by field; unhashable), built here so that the data-class machinery
// is not imported with the package, and the RIS inputs typed maps.
void bindRecords(nb::module_& m) {
    nb::object namedtuple = nb::module_::import_("collections").attr("namedtuple");
    auto record = [&](const char* name, std::initializer_list<const char*> fields) {
        nb::list names;
        for (const char* f : fields) names.append(f);
        m.attr(name) = namedtuple(name, names, nb::arg("module") = kModule);
    };
    record("AzElAngle", {"azimuth", "elevation"});
    record("ThetaPhiAngle", {"theta", "phi"});
    record("BFICICConfig", {"enable", "com_gain_db", "ele_gain_db", "phase_deg"});

    nb::object builtins = nb::module_::import_("builtins");
    nb::dict ns, annotations;
    for (const char* f : kBficFields) annotations[f] = builtins.attr("dict");
    ns["__module__"] = kModule;
    ns["__qualname__"] = "BFICConfig";
    ns["__doc__"] = "BFICConfig(tx: dict = <factory>, rx: dict = <factory>)";
    ns["__annotations__"] = annotations;
    ns["__match_args__"] = nb::make_tuple(kBficFields[0], kBficFields[1]);
    ns["__hash__"] = nb::none();
    ns["__init__"] = nb::cpp_function(&bficInit, nb::is_method(), nb::name("__init__"),
                                      nb::sig("def __init__(self, tx: dict = ..., rx: dict = ...) -> None"));
    ns["__repr__"] = nb::cpp_function(&bficRepr, nb::is_method(), nb::name("__repr__"));
    ns["__eq__"] = nb::cpp_function(&bficEq, nb::is_method(), nb::name("__eq__"), nb::arg("other"));
    m.attr("BFICConfig") = nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))("BFICConfig", nb::make_tuple(), ns);

    nb::object meta = typedMapMeta(builtins);
    m.attr("RIS_Dir") = typedMap(meta, "RIS_Dir", {{"angle", builtins.attr("tuple")}, {"distance", builtins.attr("float")}},
                                 true);
    // Any of its items may be absent.
    m.attr("RIS_ModuleConfig") = typedMap(meta, "RIS_ModuleConfig",
                                          {{"module", builtins.attr("object")},
                                           {"central_freq_mhz", builtins.attr("float")},
                                           {"module_rotate", builtins.attr("dict")},
                                           {"module_mn", builtins.attr("tuple")}},
                                          false);
}

}  // namespace

NB_MODULE(VYXPublic, m) {
    py::setUpModule();

    py::bindEnum<RetCode>(m);
    // Combinations of the transports are values of their own; a number with
    // a bit that names no transport is refused, as a strict flag does.
    py::bindEnum<DevInterface>(m).attr("_boundary_") = nb::module_::import_("enum").attr("STRICT");
    py::bindEnum<ScanFilter>(m);
    py::bindEnum<RFMode>(m);
    py::bindEnum<CellRFMode>(m);
    py::bindEnum<BeamType>(m);
    py::bindEnum<POLARIZATION>(m);
    py::bindEnum<POLARIZATION_TYPE>(m);
    py::bindEnum<POLAR_SYNTHESIS>(m);
    py::bindEnum<UD_REF>(m);
    py::bindEnum<UD_PLO>(m);
    py::bindEnum<UDState>(m);
    py::bindEnum<UDFreq>(m);
    py::bindEnum<UD_LO_CONFIG>(m);
    py::bindEnum<UD_SN_TYPE>(m);
    py::bindEnum<VeskState>(m);
    py::bindEnum<VESK_SYS>(m);
    py::bindEnum<IPMode>(m);
    py::bindEnum<DUT_SYSTEM_STATE>(m);
    py::bindEnum<FBSMode>(m);

    bindRecords(m);
}
