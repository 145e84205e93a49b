// The Ostra's beams, beamformer ICs, detected power, harmonic check, EIRP
// and its fast-beam gate, sync and configuration import. The arguments that
// the operations take in a way of their own are read here, with the interpreter
// held, into the plain values the operations take.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <utility>
#include <vector>

#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "ostra/ostra_binding.hpp"
#include "orvanta/ostra/beam_args.hpp"

namespace orvanta::py::ostra {

using namespace nb::literals;
namespace os = orvanta::ostra;

namespace {

nb::object publicRecord(const char* name) { return nb::module_::import_("orvanta.VYXPublic").attr(name); }

// The two direction records, looked up once: steering is called in loops.
// Held for the life of the process, as the module that made them is.
nb::handle directionType(bool azEl) {
    static PyObject* azElType = publicRecord("AzElAngle").release().ptr();
    static PyObject* thetaPhiType = publicRecord("ThetaPhiAngle").release().ptr();
    return azEl ? azElType : thetaPhiType;
}

// A path selector: what _TMode's own call makes of the value (a member, its
// number, a value equal to one), refused in the call's words.
struct TModeParam : ObjectParam {
    static constexpr auto TypeName = nb::detail::const_name("orvanta.vyxdev.DevOstra._TMode");
    std::int64_t get() const { return static_cast<std::int64_t>(enumArg<OstraTMode>(object)); }
};

struct DirectionParam : ObjectParam {
    os::BeamDirection get() const {
        os::BeamDirection d;
        if (nb::isinstance(object, directionType(true))) d.kind = os::BeamDirection::Kind::AzEl;
        else if (nb::isinstance(object, directionType(false))) d.kind = os::BeamDirection::Kind::ThetaPhi;
        if (d.kind == os::BeamDirection::Kind::Other) {
            d.typeText = nb::cast<std::string>(nb::repr(object.type()));
            return d;
        }
        d.first = toValue(object[0]);
        d.second = toValue(object[1]);
        return d;
    }
};

// One IC's fields; the channel enables by their truth values, so that the
// core reads any object as the host would.
Value icFields(const CallingPython& py, nb::handle ic) {
    Value::Map m;
    nb::object enable = py.getAttr(ic, nb::str("enable"));
    if (PyList_Check(enable.ptr()) || PyTuple_Check(enable.ptr())) {
        Value::List flags;
        for (nb::handle item : py.list(enable)) flags.emplace_back(py.isTrue(item));
        m.emplace_back(Value("enable"), Value(std::move(flags)));
    } else {
        m.emplace_back(Value("enable"), toValue(enable));
    }
    for (const char* f : {"com_gain_db", "ele_gain_db", "phase_deg"})
        m.emplace_back(Value(f), toValue(py.getAttr(ic, nb::str(f))));
    return Value(std::move(m));
}

// A direction of the configuration record: polarisation -> IC id -> fields.
// Each dict is read from a copy, which no code the reading runs can change.
Value directionOf(const CallingPython& py, nb::handle dir) {
    if (!PyDict_Check(dir.ptr())) return toValue(dir);
    Value::Map pols;
    for (auto [pol, ics] : py.dictCopy(dir)) {
        if (!PyDict_Check(ics.ptr())) {
            pols.emplace_back(toValue(pol), toValue(ics));
            continue;
        }
        Value::Map byId;
        for (auto [id, fields] : py.dictCopy(ics)) byId.emplace_back(toValue(id), icFields(py, fields));
        pols.emplace_back(toValue(pol), Value(std::move(byId)));
    }
    return Value(std::move(pols));
}

// The entries of a map, as its own items() gives them: each a (key, value)
// read by the entry's own indexing.
std::vector<std::pair<nb::object, nb::object>> entriesOf(const CallingPython& py, nb::handle map) {
    std::vector<std::pair<nb::object, nb::object>> entries;
    const nb::int_ key(0), value(1);
    for (nb::handle entry : py.list(py.callMethod(map, "items")))
        entries.emplace_back(py.item(entry, key), py.item(entry, value));
    return entries;
}

// A configuration record, or a map made into one as the records are built
// from it (what they refuse is kept for the operation, which answers it
// once its guard has passed). A script's map and records run their own
// code here (items(), a property, __getitem__), in the scope.
struct BficConfigParam : ObjectParam {
    os::BficConfigArg get() const {
        os::BficConfigArg arg;
        CallingPython py;
        try {
            nb::object config = nb::borrow(object);
            nb::object mapping = py.getAttr(py.import("collections.abc"), nb::str("Mapping"));
            if (py.isInstance(config, mapping)) {
                nb::object records = py.import("orvanta.VYXPublic");
                nb::object icRecord = py.getAttr(records, nb::str("BFICICConfig"));
                nb::dict dirs;
                for (auto& [dirKey, pols] : entriesOf(py, config)) {
                    nb::dict polsMade;
                    for (auto& [polKey, ics] : entriesOf(py, pols)) {
                        nb::dict icsMade;
                        for (auto& [icKey, fields] : entriesOf(py, ics)) {
                            if (!py.isInstance(fields, mapping)) {
                                // The host's own words for a call with ** of what is no map.
                                arg.formatError =
                                    "orvanta.VYXPublic.BFICICConfig() argument after ** must be a mapping, not " +
                                    nb::cast<std::string>(py.getAttr(fields.type(), nb::str("__name__")));
                                return arg;
                            }
                            py.setItem(icsMade, icKey, py.callWith(icRecord, nb::tuple(), py.mappingCopy(fields)));
                        }
                        py.setItem(polsMade, polKey, icsMade);
                    }
                    py.setItem(dirs, dirKey, polsMade);
                }
                config = py.callWith(py.getAttr(records, nb::str("BFICConfig")), nb::tuple(), dirs);
            }
            arg.config = Value(Value::Map{{Value("tx"), directionOf(py, py.getAttr(config, nb::str("tx")))},
                                          {Value("rx"), directionOf(py, py.getAttr(config, nb::str("rx")))}});
        } catch (nb::python_error& e) {
            py::throwIfStop(e);
            const std::string kind = nb::cast<std::string>(py.getAttr(e.type(), nb::str("__name__")));
            const std::string text = nb::cast<std::string>(py.str(e.value()));
            if (e.matches(PyExc_TypeError)) arg.formatError = text;
            else arg.otherKind = kind, arg.otherError = text;
        }
        return arg;
    }
};

struct PlainMapParam : ObjectParam {
    os::PlainMapArg get() const {
        os::PlainMapArg arg;
        arg.exact = PyDict_CheckExact(object.ptr());
        arg.typeName = nb::cast<std::string>(object.type().attr("__name__"));
        if (arg.exact) arg.value = toValue(object);
        return arg;
    }
};

// The element read's first step is its guard: under external control it
// answers whatever tmode is given; the path is read after it (the
// operation's own guard then passes without a word).
RetType antEleEirpList(Ostra& d, nb::handle tmode) {
    RetType guard = onDevice(d, [&] { return d.validateNotExternalControl(); });
    if (!guard.isOk()) return guard;
    return callWith(d, &Ostra::getAntEleEirpList, TModeParam{{tmode}});
}

}  // namespace

void bindOstraBeams(OstraClass& cls) {
    cls.def("_setThetaPhiBeam", opWith<TModeParam, Truncated, Truncated, double, std::optional<Truncated>>(&Ostra::setThetaPhiBeam),
            "tmode"_a, "theta"_a, "phi"_a, "gain_db"_a, "offset"_a = nb::none())
        .def("_setAzElBeam", opWith<TModeParam, double, double, double, std::optional<Truncated>>(&Ostra::setAzElBeam),
             "tmode"_a, "azimuth"_a, "elevation"_a, "gain_db"_a, "offset"_a = nb::none())
        .def("setBeamAngle", opWith<HostInt, HostInt, DirectionParam, double>(&Ostra::setBeamAngle), "polar"_a,
             "rf_mode"_a, "angle"_a, "gain_db"_a = 0.0,
             nb::sig("def setBeamAngle(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int, rf_mode: "
                     "orvanta.VYXPublic.CellRFMode | int, angle: orvanta.VYXPublic.AzElAngle | "
                     "orvanta.VYXPublic.ThetaPhiAngle, gain_db: float = 0.0) -> orvanta.VYXUtils.RetType"),
             "Steers one polarisation (or a synthesised one: POL_H, POL_V, POL_RC, POL_LC) of a path to an angle in "
             "degrees, with gain_db (dB) spread over the converter and the beamformer.")
        .def("setBficConfig", opWith<BficConfigParam>(&Ostra::setBficConfig), "config"_a,
             nb::sig("def setBficConfig(self, config: orvanta.VYXPublic.BFICConfig | dict[str, dict[str, "
                     "dict[int, dict[str, object]]]]) -> orvanta.VYXUtils.RetType"),
             "Sets every beamformer IC from a BFICConfig, or the same as a map of \"tx\"/\"rx\" to "
             "\"pol_1\"/\"pol_2\" to IC id to fields.")
        .def("getAntEleEirpList", &antEleEirpList, "tmode"_a.none(),
             nb::sig("def getAntEleEirpList(self, tmode: orvanta.vyxdev.DevOstra._TMode) -> orvanta.VYXUtils.RetType"),
             "The detected output power of each antenna element of one path: RetData is a list in dBm; a "
             "WARNING_BF_PDET_* code instead when the detector flags low, high or unknown power.")
        .def("getBficPdetList", opWith<TModeParam>(&Ostra::getBficPdetList), "tmode"_a,
             "The detected power of each beamformer IC of one path: RetData is a list in dBm; a WARNING_BF_PDET_* "
             "code instead when the detector flags low, high or unknown power.")
        .def("checkHarmonic", opWith<Truncated, Truncated, Truncated>(&Ostra::checkHarmonic), "lo_freq"_a, "if_freq"_a,
             "bandwidth"_a,
             "Whether an LO harmonic (LO/8, /4, /2, /1, all in kHz) falls in the IF band: RetData is a bool, with a "
             "warning text in RetMsg when true; nothing is sent.")
        .def("estimateEIRP", opWith<Value>(&Ostra::estimateEIRP), "polar"_a,
             nb::sig("def estimateEIRP(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int) -> "
                     "orvanta.VYXUtils.RetType"),
             "Estimates the EIRP of one polarisation's transmit path from its detected element powers and the beam "
             "direction: RetData is the EIRP in dBm.")
        .def("syncFastBeamConfig", op(&Ostra::syncFastBeamConfig),
             "Writes the whole in-memory fast-beam table into the instrument.")
        .def("setFastBeamConfig", opWith<PlainMapParam>(&Ostra::setFastBeamConfig), "data"_a,
             nb::sig("def setFastBeamConfig(self, data: dict[str, object]) -> orvanta.VYXUtils.RetType"),
             "Imports a whole fast-beam configuration (beam ids as text keys, as JSON gives them), entry by entry, "
             "then writes the table into the instrument; the first failure ends it.");
}

}  // namespace orvanta::py::ostra
