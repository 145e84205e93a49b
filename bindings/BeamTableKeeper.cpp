// orvanta.vyxdev.BeamTableKeeper: the in-memory fast-beam table of a device
// (BeamTableKeeper) and the Ostra's (OstraBeamTableKeeper). The record
// classes given are the core's own kinds when they are beam_shapes' records,
// else kinds defined in Python, reached through their class. The keeper
// never talks to an instrument, so its operations keep the interpreter; a
// thread waiting for its lock lets the interpreter go meanwhile.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/args.hpp"
#include "common/module.hpp"
#include "common/raw_calls.hpp"
#include "common/value_caster.hpp"
#include "fastbeam/records_binding.hpp"
#include "orvanta/fastbeam/keeper.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
namespace fb = orvanta::fastbeam;
namespace py = orvanta::py;
namespace pyfb = orvanta::py::fastbeam;
using fb::BeamTableKeeper;
using fb::OstraBeamTableKeeper;
using orvanta::py::Truncated;

namespace {

// None means no pattern class and gives a null kind. Each of the two core record types maps to its
// shared kind. Any other class gets a new HostRecordKind on every call, so two calls with the same
// class give different kind objects.
std::shared_ptr<const fb::RecordKind> kindOf(nb::handle cls) {
    if (cls.is_none()) return nullptr;
    if (cls.is(nb::type<fb::FbsPattern>())) return fb::fbsKind();
    if (cls.is(nb::type<fb::TdbsPattern>())) return fb::tdbsKind();
    return std::make_shared<pyfb::HostRecordKind>(cls);
}

// The inverse of kindOf. The built-in kinds are matched by pointer, and every other kind is taken
// to be a HostRecordKind made by kindOf.
nb::object classOf(const std::shared_ptr<const fb::RecordKind>& kind) {
    if (!kind) return nb::none();
    if (kind == fb::fbsKind()) return nb::borrow(nb::type<fb::FbsPattern>());
    if (kind == fb::tdbsKind()) return nb::borrow(nb::type<fb::TdbsPattern>());
    return nb::borrow(static_cast<const pyfb::HostRecordKind&>(*kind).type());
}

// Every kind but the two built-in ones is defined in Python (kindOf).
bool hostKind(const std::shared_ptr<const fb::RecordKind>& kind) {
    // The built-in kinds' pointers are cached once, so each check compares raw pointers without
    // copying a shared_ptr. A null kind counts as not hosted, so it takes the conversion path.
    static const fb::RecordKind* const fbs = fb::fbsKind().get();
    static const fb::RecordKind* const tdbs = fb::tdbsKind().get();
    return kind && kind.get() != fbs && kind.get() != tdbs;
}

// The fields of a set operation, its keywords but the named ones: converted
// for a built-in kind, handed over as given to a kind defined in Python.
fb::RecordArgs fieldsFor(const std::shared_ptr<const fb::RecordKind>& kind, const py::RawArgs& call) {
    // A hosted kind gets the extra keywords' dict wrapped unchanged. Otherwise each extra keyword
    // is converted into a.kwargs, which is reserved to their count first.
    fb::RecordArgs a;
    if (hostKind(kind)) {
        a.host = Value(std::make_shared<pyfb::HostObject>(call.moreDict()));
    } else {
        a.kwargs.reserve(call.moreCount());
        call.forEachMore([&](PyObject* name, PyObject* value) { pyfb::addRecordEntry(a.kwargs, name, value); });
    }
    return a;
}

// A deserialize map: likewise.
std::pair<Value, Value> dataFor(const std::shared_ptr<const fb::RecordKind>& kind, nb::handle data) {
    // A non-dict is rejected before the kind is looked at. The pair is ordered as the deserialize
    // calls take it: the converted map first for a built-in kind, the wrapped dict second for a
    // hosted kind, and the other half left empty.
    if (!PyDict_Check(data.ptr())) throw nb::type_error("data must be a dict");
    if (hostKind(kind)) return {Value(), Value(std::make_shared<pyfb::HostObject>(data))};
    return {pyfb::recordMap(data), Value()};
}

// A mode as given: an RFMode member read directly, anything else as a value.
Value modeValue(nb::handle h) {
    // The cast is tried without conversion, so only a real RFMode member is read directly. An int,
    // or None (the mode parameters accept None), is converted as a general value.
    RFMode m;
    if (nb::try_cast<RFMode>(h, m, false)) return Value(m);
    return orvanta::py::toValue(h);
}

// A gain-beam operation that reads the mode as the getter does.
template <RetType (BeamTableKeeper::*Op)(const Value&, std::int64_t)>
RetType onGainBeam(BeamTableKeeper& k, nb::handle mode, Truncated id) {
    // The member function is a template parameter, so one wrapper serves both getTDBSBeamPattern
    // and serializeTDBS. The Truncated id converts to the int64 the member takes.
    return (k.*Op)(modeValue(mode), id);
}

// ---- the set operations ------------------------------------------------------------------
// A script calls them once per beam, in a loop over a whole configuration,
// so they are raw methods (common/raw_calls.hpp): the keywords are read
// from the call itself, with no dict made for them.

BeamTableKeeper& keeperOf(nb::handle self) {
    // A subclass whose constructor skipped the base's has no table.
    if (!nb::inst_ready(self)) throw nb::type_error("BeamTableKeeper.__init__() was not called");
    // Safe to dereference only after the readiness check above.
    return *nb::inst_ptr<BeamTableKeeper>(self);
}

// fbs_id is the one named parameter. Every other keyword is a pattern field, read by forEachMore
// or moreDict.
constexpr py::RawParams kSetFbs{"setFBSBeamPattern", {"fbs_id"}, 1, true};
// mode is the first named parameter and tdbs_id the second; both sit before the field keywords.
constexpr py::RawParams kSetTdbs{"setTDBSBeamPattern", {"mode", "tdbs_id"}, 2, true};

nb::object setFbs(nb::handle self, const py::RawArgs& a) {
    BeamTableKeeper& k = keeperOf(self);
    // The first named argument as an int: 3.9 becomes 3.
    const std::int64_t id = a.truncated(0);
    return nb::cast(k.setFBSBeamPattern(id, fieldsFor(k.fbsPattern(), a)));
}

nb::object setTdbs(nb::handle self, const py::RawArgs& a) {
    BeamTableKeeper& k = keeperOf(self);
    const std::int64_t id = a.truncated(1);
    // The mode goes through modeValue, as in the getter, so a member and its number are treated
    // the same.
    return nb::cast(k.setTDBSBeamPattern(modeValue(a[0]), id, fieldsFor(k.tdbsPattern(), a)));
}

// Each docstring opens with the signature help() and inspect.signature
// read, which carries no types (the stubs give them): the text says them.
PyMethodDef setFbsDef = py::rawMethodDef<kSetFbs, &setFbs>(
    "setFBSBeamPattern($self, fbs_id, **element_kwargs)\n--\n\n"
    "Changes fields of one phase beam through its update_element: fbs_id an int (a float is truncated), the "
    "keywords the pattern's fields; answers a RetType.");
// Like setFbsDef, the text before "--" is the signature that help() and inspect.signature read.
PyMethodDef setTdbsDef = py::rawMethodDef<kSetTdbs, &setTdbs>(
    "setTDBSBeamPattern($self, mode, tdbs_id, **element_kwargs)\n--\n\n"
    "Changes fields of one gain beam through its update_element: mode an RFMode or its number, tdbs_id an int (a "
    "float is truncated), the keywords the pattern's fields; answers a RetType.");

// A new dict with int keys. The values are the stored records converted through Value, not copies
// made here.
nb::dict tableDict(const std::vector<std::pair<std::int64_t, fb::RecordPtr>>& t) {
    nb::dict d;
    for (const auto& [id, r] : t) d[nb::int_(id)] = orvanta::py::fromValue(Value(r));
    return d;
}

// ---- saving -----------------------------------------------------------------------------

// A keeper is saved as its settings and its records (the records save
// themselves; a kind defined in Python is saved by reference to its class).
nb::dict keeperState(nb::handle self) {
    // These keys are the ones __setstate__ and loadRecords read. Gain beams are saved as a list of
    // (mode, table) pairs, in tdbsModes order.
    const BeamTableKeeper& k = nb::cast<const BeamTableKeeper&>(self);
    nb::dict state;
    state["max_fbs_beam_cnt"] = k.maxFbsBeamCnt();
    state["max_tdbs_beam_cnt"] = k.maxTdbsBeamCnt();
    state["fbs_pattern"] = classOf(k.fbsPattern());
    state["tdbs_pattern"] = classOf(k.tdbsPattern());
    state["is_web_mode"] = k.isWebMode();
    state["fbs"] = tableDict(k.fbsTable());
    nb::list tdbs;
    for (const Value& mode : k.tdbsModes())
        tdbs.append(nb::make_tuple(orvanta::py::fromValue(mode), tableDict(k.tdbsTable(mode))));
    state["tdbs"] = tdbs;
    // The instance dict is copied, so later changes to the object do not alter a state that has
    // already been taken.
    if (nb::hasattr(self, "__dict__")) state["own"] = self.attr("__dict__").attr("copy")();
    return state;
}

// Every record is put back by its int id. The instance attributes saved under own are set last,
// and a state without own skips that step.
void loadRecords(BeamTableKeeper& k, nb::handle self, nb::dict state) {
    for (nb::handle item : orvanta::py::itemsOf(state["fbs"]))
        k.putFBS(nb::cast<std::int64_t>(item[0]), pyfb::recordFrom(item[1]));
    for (nb::handle entry : orvanta::py::itemsOf(state["tdbs"])) {
        Value mode = orvanta::py::toValue(entry[0]);
        for (nb::handle item : orvanta::py::itemsOf(entry[1]))
            k.putTDBS(mode, nb::cast<std::int64_t>(item[0]), pyfb::recordFrom(item[1]));
    }
    if (state.contains("own"))
        for (nb::handle item : orvanta::py::itemsOf(state["own"])) nb::setattr(self, item[0], item[1]);
}

}  // namespace

NB_MODULE(BeamTableKeeper, m) {
    orvanta::py::setUpModule();
    m.doc() = "The keeper of a device's fast-beam table in memory: phase beams by id, gain beams by RF mode and id.";
    orvanta::py::importFoundation();
    // Importing the shapes module registers FbsPattern and TdbsPattern, which kindOf and classOf
    // compare types against.
    nb::module_::import_(pyfb::kShapesModule);

    auto keeper = nb::class_<BeamTableKeeper, Object>(
        m, "BeamTableKeeper", nb::dynamic_attr(), "The fast-beam table of a device: phase beams by id, gain beams by mode and id.");
    // Constructs in place. A pattern class left as None gives a null kind through kindOf.
    keeper.def(
            "__init__",
            [](BeamTableKeeper* self, Truncated maxFbs, Truncated maxTdbs, nb::handle fbs, nb::handle tdbs,
               orvanta::py::Truth web) { new (self) BeamTableKeeper(maxFbs, maxTdbs, kindOf(fbs), kindOf(tdbs), web); },
            "max_fbs_beam_cnt"_a, "max_tdbs_beam_cnt"_a, "fbs_pattern"_a.none() = nb::none(),
            "tdbs_pattern"_a.none() = nb::none(), "is_web_mode"_a = false)
        .def_prop_ro("_logger",
                     [](const BeamTableKeeper& k) {
                         // logging.getLogger returns one shared logger per name, so every read
                         // gives the logger named as the core keeper's.
                         return nb::module_::import_("logging").attr("getLogger")(k.logger().name());
                     })
        .def_prop_ro("_max_fbs_beam_cnt", &BeamTableKeeper::maxFbsBeamCnt)
        .def_prop_ro("_max_tdbs_beam_cnt", &BeamTableKeeper::maxTdbsBeamCnt)
        .def_prop_ro("_fbs_pattern", [](const BeamTableKeeper& k) { return classOf(k.fbsPattern()); })
        .def_prop_ro("_tdbs_pattern", [](const BeamTableKeeper& k) { return classOf(k.tdbsPattern()); })
        .def_prop_ro("_is_web_mode", &BeamTableKeeper::isWebMode)
        .def_prop_ro("_fbs_beam_table", [](const BeamTableKeeper& k) { return tableDict(k.fbsTable()); },
                     "A new map of the stored phase beams by id (the records themselves).")
        .def_prop_ro(
            "_tdbs_beam_table",
            [](const BeamTableKeeper& k) {
                nb::dict d;
                for (const Value& mode : k.tdbsModes()) d[orvanta::py::fromValue(mode)] = tableDict(k.tdbsTable(mode));
                return d;
            },
            "A new map of the stored gain beams by mode, then id (the records themselves).")
        .def(
            "_initialize_beam_table",
            [](BeamTableKeeper& k, nb::handle modes) {
                // Only a list is accepted, not a tuple. Each mode is converted as a general value.
                if (!PyList_Check(modes.ptr())) throw nb::type_error("mode_list must be a list");
                Value::List list;
                for (nb::handle mode : orvanta::py::itemsOf(modes)) list.push_back(orvanta::py::toValue(mode));
                k.initializeBeamTable(list);
            },
            "mode_list"_a, "Fills both tables with a new record for every valid id.")
        .def(
            "getFBSBeamPattern",
            [](BeamTableKeeper& k, Truncated id) { return k.getFBSBeamPattern(id); },
            "fbs_id"_a, "The stored phase beam of an id, made when missing.");
    // Raw methods are registered between the chained definitions, each next to its getter.
    py::defRawMethod(keeper, setFbsDef);
    keeper.def("getTDBSBeamPattern", &onGainBeam<&BeamTableKeeper::getTDBSBeamPattern>, "mode"_a.none(), "tdbs_id"_a,
               nb::sig("def getTDBSBeamPattern(self, mode: orvanta.VYXPublic.RFMode | int, tdbs_id: int) -> "
                       "orvanta.VYXUtils.RetType"),
               "The stored gain beam of a mode and id, made when missing.");
    py::defRawMethod(keeper, setTdbsDef);
    keeper.def(
            "serializeFBS",
            [](BeamTableKeeper& k, Truncated id) { return k.serializeFBS(id); },
            "fbs_id"_a, "The plain map of one phase beam.")
        .def(
            "deserializeFBS",
            [](BeamTableKeeper& k, Truncated id, nb::handle data) {
                // The two halves of the pair are passed on in the order dataFor builds them.
                auto [value, host] = dataFor(k.fbsPattern(), data);
                return k.deserializeFBS(id, value, host);
            },
            "fbs_id"_a, "data"_a.none(),
            nb::sig("def deserializeFBS(self, fbs_id: int, data: dict[str, object]) -> orvanta.VYXUtils.RetType"),
            "Puts a phase beam built from a map in place of one.")
        .def("serializeTDBS", &onGainBeam<&BeamTableKeeper::serializeTDBS>, "mode"_a.none(), "tdbs_id"_a,
             nb::sig("def serializeTDBS(self, mode: orvanta.VYXPublic.RFMode | int, tdbs_id: int) -> "
                     "orvanta.VYXUtils.RetType"), "The plain map of one gain beam.")
        .def(
            "deserializeTDBS",
            [](BeamTableKeeper& k, nb::handle mode, Truncated id, nb::handle data) {
                auto [value, host] = dataFor(k.tdbsPattern(), data);
                return k.deserializeTDBS(modeValue(mode), id, value, host);
            },
            "mode"_a.none(), "tdbs_id"_a, "data"_a.none(),
            nb::sig("def deserializeTDBS(self, mode: orvanta.VYXPublic.RFMode | int, tdbs_id: int, data: dict[str, "
                    "object]) -> orvanta.VYXUtils.RetType"),
            "Puts a gain beam built from a map in place of one.")
        .def("__getstate__", &keeperState)
        .def("__setstate__", [](nb::pointer_and_handle<BeamTableKeeper> v, nb::dict state) {
            // Rebuilds from the saved settings. The instance is then marked ready before records
            // and attributes are loaded; keeperOf would refuse an instance that is not ready.
            new (v.p) BeamTableKeeper(nb::cast<std::int64_t>(state["max_fbs_beam_cnt"]),
                                      nb::cast<std::int64_t>(state["max_tdbs_beam_cnt"]), kindOf(state["fbs_pattern"]),
                                      kindOf(state["tdbs_pattern"]), nb::cast<bool>(state["is_web_mode"]));
            nb::inst_mark_ready(v.h);
            loadRecords(*v.p, v.h, state);
        });

    nb::class_<OstraBeamTableKeeper, BeamTableKeeper>(m, "OstraBeamTableKeeper",
                                                      "The Ostra's fast-beam table: 512 phase beams, 64 gain beams per mode.")
        .def(
            "__init__",
            [](OstraBeamTableKeeper* self, orvanta::py::Truth web) {
                // Only web mode is chosen here; the core constructor fixes the Ostra's counts.
                new (self) OstraBeamTableKeeper(web);
            },
            "is_web_mode"_a = false)
        .def("__setstate__",
             [](nb::pointer_and_handle<OstraBeamTableKeeper> v, nb::dict state) {
                 // The restore constructor is used, and the saved counts and pattern classes are
                 // not read.
                 new (v.p) OstraBeamTableKeeper(nb::cast<bool>(state["is_web_mode"]), OstraBeamTableKeeper::RestoreTag{});
                 nb::inst_mark_ready(v.h);
                 loadRecords(*v.p, v.h, state);
             })
        .def_prop_ro("_MODE_LIST", [](const OstraBeamTableKeeper&) { return orvanta::py::fromValue(Value(OstraBeamTableKeeper::modeList())); });
}
