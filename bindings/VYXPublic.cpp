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
#include "interp/interp.hpp"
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
    auto record = [&](const char* name, std::initializer_list<const char*> fields, const char* doc) {
        nb::list names;
        for (const char* f : fields) names.append(f);
        m.attr(name) = namedtuple(name, names, nb::arg("module") = kModule);
        m.attr(name).attr("__doc__") = doc;
    };
    record("AzElAngle", {"azimuth", "elevation"}, "A beam direction as azimuth and elevation, in degrees.");
    record("ThetaPhiAngle", {"theta", "phi"}, "A beam direction as theta and phi, in degrees.");
    record("BFICICConfig", {"enable", "com_gain_db", "ele_gain_db", "phase_deg"},
           "One IC's beamformer settings: enabled, common and element gain (dB), phase (degrees).");

    nb::object builtins = nb::module_::import_("builtins");
    nb::dict ns, annotations;
    for (const char* f : kBficFields) annotations[f] = builtins.attr("dict");
    ns["__module__"] = kModule;
    ns["__qualname__"] = "BFICConfig";
    ns["__doc__"] =
        "The per-IC beamformer configuration of an Ostra: tx and rx, each a map of polarisation key "
        "(\"pol_1\", \"pol_2\") to a map of IC id to BFICICConfig.";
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
    m.attr("RIS_Dir").attr("__doc__") =
        "One direction of a RIS pattern: \"angle\", the pair (theta, phi) in degrees, theta from the surface "
        "normal and phi around it from the x axis (along a row of modules), and \"distance\", the source's or "
        "target's distance from the surface centre in metres.";
    m.attr("RIS_ModuleConfig").attr("__doc__") =
        "A RIS module set-up: \"module\", the module numbers as they sit on the surface (one number; a list, one "
        "row of modules from the left; or a list of rows from the top, each a list from the left); "
        "\"central_freq_mhz\", the frequency in MHz, on the modules' band grid; the optional \"module_rotate\", "
        "module number to its counter-clockwise rotation in degrees, a multiple of 90. \"module_mn\" is not "
        "read: the nesting of \"module\" gives the arrangement.";
}

}  // namespace

NB_MODULE(VYXPublic, m) {
    py::setUpModule();
    m.doc() = "The public enumerations and records every part of orvanta shares: result codes, transports, RF "
              "modes, polarisations, converter states, beam directions.";

    py::bindEnum<RetCode>(m, "The code of every result (RetType.RetCode): OK, WARNING, or the ERROR_* / "
                             "WARNING_* kind of what went wrong.");
    // Combinations of the transports are values of their own; a number with
    // a bit that names no transport is refused, as a strict flag does.
    nb::object interfaces = py::bindEnum<DevInterface>(m, "The transports a scan searches and a device is reached "
                                                          "by (LAN, COMPORT, USB); combine them with |.");
    py::interp::makeFlagStrict(interfaces.ptr());
    py::bindEnum<ScanFilter>(m, "Which scanned devices getScanInfo lists: ALL, NONE, NORMAL (running) or DFU (in "
                                "firmware update mode).");
    py::bindEnum<RFMode>(m, "The direction a beamformer works in: TX (transmit) or RX (receive).");
    py::bindEnum<CellRFMode>(m, "The RF mode of a Vornet cell: TX, RX or STANDBY.");
    py::bindEnum<BeamType>(m, "What a saved beam pattern holds: a steered BEAM or per-CHANNEL settings.");
    py::bindEnum<POLARIZATION>(m, "The polarisations of a beamformer, as flags: HORIZON, VERTICAL, DUAL (both).");
    py::bindEnum<POLARIZATION_TYPE>(m, "The Ostra's polarisation selector: POL_1, POL_2 (one antenna "
                                       "polarisation each) or POL_H, POL_V, POL_RC, POL_LC (synthesised from both).");
    py::bindEnum<POLAR_SYNTHESIS>(m, "The standard phase offsets of the second polarisation, in degrees: FORWARD "
                                     "0, RIGHT_HAND_CIRCULAR 90, BACKWARD 180, LEFT_HAND_CIRCULAR 270.");
    py::bindEnum<UD_REF>(m, "The reference clock of an up/down converter: INTERNAL or EXTERNAL.");
    py::bindEnum<UD_PLO>(m, "The lock state of a converter's phase-locked oscillator: LOCK or UNLOCK.");
    py::bindEnum<UDState>(m, "The status items of an up/down converter (PLO lock, channels, reference outputs, "
                             "supply rails); NO_SET when none applies.");
    py::bindEnum<UDFreq>(m, "The frequencies of an up/down converter's plan: UDFreq, RFFreq, IFFreq.");
    py::bindEnum<UD_LO_CONFIG>(m, "Where a converter's LO comes from: LO_CFG_INTERNAL, LO_CFG_INTERNAL_OUT "
                                  "(internal, also sent out) or LO_CFG_EXTERNAL_IN.");
    py::bindEnum<UD_SN_TYPE>(m, "The kinds of converter units, as flags: HOLLIN_UNIT, VESK_UNIT, ALL.");
    py::bindEnum<VeskState>(m, "The status items of a Vesk converter, as flags: SYSTEM, PLO_LOCK, REF_LOCK, ALL.");
    py::bindEnum<VESK_SYS>(m, "The system state of a Vesk converter: NORMAL or ERROR.");
    py::bindEnum<IPMode>(m, "How a device gets its network address: DHCP or STATIC.");
    py::bindEnum<DUT_SYSTEM_STATE>(m, "The system state an Ostra reports: NORMAL or SYS_ERROR.");
    py::bindEnum<FBSMode>(m, "The fast parallel (fast beam switch) mode of an Ostra; FULL_GAIN_PHASE is the "
                             "default.");

    bindRecords(m);
}
