// BeamPatternTableManager. Arguments are read while the interpreter is held;
// each operation then lets go of it, since the store works on files and
// takes its own lock. The device's checks and the caller's callbacks take
// the interpreter again for their call. Tables and beams leave as copies.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <optional>
#include <string>

#include "common/calling_python.hpp"
#include "common/release.hpp"
#include "common/checked_cast.hpp"
#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "common/web_callback.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/tables/beam_store.hpp"
#include "orvanta/tables/enums.hpp"
#include "tables/callbacks.hpp"
#include "tables/registry.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::py::PyCallable;
using orvanta::py::tables::PyKwargsCallback;
using orvanta::py::tables::resultOf;
using orvanta::tables::BeamChecks;
using orvanta::tables::BeamLayout;
using Store = orvanta::tables::BeamPatternTableManager;

namespace {

// Wraps check_funcs[0] so the store can call it as its beam check. Like the other callbacks, it
// takes the interpreter again because the store calls it without the interpreter.
struct PyBeamCheck {
    // Shared, so copies of the BeamChecks member hold the same one reference. The property at the
    // end of bindBeamTable reads this same field to hand the callable back.
    std::shared_ptr<PyCallable> fn;
    RetType operator()(RFMode mode, const Value& gain, const Value& theta, const Value& phi) const {
        // Needed before fromValue builds any Python objects from the store's Values.
        py::CallingPython py;
        // The callable gets the mode, gain, theta and phi as Python objects, then a fifth
        // positional argument that is always None.
        return resultOf(py.call(fn->get(), mode, py::fromValue(gain), py::fromValue(theta), py::fromValue(phi),
                                nb::none()),
                        "the beam check");
    }
};

// Wraps check_funcs[1] as the store's per-board IC gain check. It follows the same pattern as
// PyBeamCheck.
struct PyIcGainCheck {
    std::shared_ptr<PyCallable> fn;
    RetType operator()(RFMode mode, std::int64_t board, const Value& gains, const Value& common) const {
        py::CallingPython py;
        // Four positional arguments: the mode, the board number, the gains and the common setting,
        // with the last two converted from Values.
        return resultOf(py.call(fn->get(), mode, board, py::fromValue(gains), py::fromValue(common)),
                        "the IC gain check");
    }
};

// check_funcs[0] and check_funcs[1]; None gives neither.
BeamChecks checksOf(nb::handle funcs) {
    // Starts with both checks empty. An empty member is what the properties below report as None.
    BeamChecks checks;
    // Without check functions, the store does no Python-side checking at all.
    if (funcs.is_none()) return checks;
    // Indexing needs at least two items. A shorter sequence raises from here, before rf_layout is
    // looked at in __init__.
    nb::object beam = funcs[0], ic = funcs[1];
    // Each slot is filled independently. For example, (f, None) gives a beam check and no IC gain
    // check.
    if (!beam.is_none()) checks.beam = PyBeamCheck{std::make_shared<PyCallable>(beam)};
    if (!ic.is_none()) checks.icGain = PyIcGainCheck{std::make_shared<PyCallable>(ic)};
    return checks;
}

// rf_layout() when it can be called, else rf_layout itself: three numbers.
BeamLayout layoutOf(nb::handle rfLayout) {
    // rf_layout may be a script's own callable or iterable, so its code runs under this guard.
    py::CallingPython py;
    // A callable is called with no arguments, and anything else is used as given. So both a method
    // returning (2, 4, 4) and the tuple (2, 4, 4) itself are accepted.
    nb::object got = PyCallable_Check(rfLayout.ptr()) ? py.call(rfLayout) : nb::borrow(rfLayout);
    // Materialising into a list accepts any iterable, including a generator, and gives a length
    // that can be checked before casting.
    nb::list items = py.list(got);
    const std::size_t n = nb::len(items);
    // The messages mirror Python's own tuple-unpacking errors. For example, (2, 4) gives "not
    // enough values to unpack (expected 3, got 2)".
    if (n > 3) throw ValueError("too many values to unpack (expected 3)");
    if (n < 3)
        throw ValueError("not enough values to unpack (expected 3, got " + pyfmt::repr(static_cast<std::int64_t>(n)) +
                         ")");
    // Each of the three items must cast to a 64-bit int. A failure names the item, such as
    // rf_layout()[1].
    return BeamLayout{py::castAs<std::int64_t>(items[0], "rf_layout()[0]", "int"),
                      py::castAs<std::int64_t>(items[1], "rf_layout()[1]", "int"),
                      py::castAs<std::int64_t>(items[2], "rf_layout()[2]", "int")};
}

// Unlike the kit bindings, only None means no callback here. Any other object, even one that tests
// false, is wrapped and later called.
Store::Callback callbackOf(nb::handle fn) {
    if (fn.is_none()) return {};
    return PyKwargsCallback{std::make_shared<PyCallable>(fn)};
}

// A member of a flag set, or an integer taken as its bits.
template <class E>
std::int64_t flagsArg(nb::handle h) {
    // Receives the member when the cast below succeeds.
    E e;
    // A member of E is taken first, giving its integer value.
    if (nb::try_cast<E>(h, e)) return static_cast<std::int64_t>(e);
    // A plain int is taken as raw bits. bool is refused even though it is an int subclass, so True
    // is not read as 1.
    if (PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr())) return py::castAs<std::int64_t>(h, "rf_mode", "int");
    // Anything else, a float for instance, raises TypeError built from the object's repr and the
    // enum's name.
    throw TypeError(nb::cast<std::string>(nb::repr(h)) + " is not a valid " + enumInfo<E>().name);
}

// The mangled _BeamPatternTableManager__ names match what Python's private-name mangling produces
// inside that class.
void bindBeamTable(nb::module_& m) {
    nb::class_<Store>(m, "BeamPatternTableManager",
                      "The beam table of one beamformer: numbered beams per RF mode, saved to its table file.")
        .def(
            "__init__",
            [](Store* self, nb::handle sn, std::int64_t devtype, std::int64_t numBeam, nb::handle rfLayout,
               nb::handle checkFuncs, bool isWebMode) {
                // The serial number must be text; py::strictText raises otherwise, with "sn" as
                // its label.
                std::string serial = py::strictText(sn, "sn");
                // Checks are resolved before the layout, so a malformed check_funcs fails before
                // rf_layout's code is run.
                BeamChecks checks = checksOf(checkFuncs);
                BeamLayout layout = layoutOf(rfLayout);
                // utils::getFilesDir is consulted only outside web mode. Web mode hands the store
                // a default-constructed string instead.
                const std::string filesDir = isWebMode ? std::string() : utils::getFilesDir();
                // Placement construction in nanobind's storage. The serial and the checks are
                // moved in.
                new (self) Store(std::move(serial), devtype, numBeam, layout, std::move(checks), isWebMode, filesDir);
            },
            "sn"_a, "devtype"_a, "num_beam"_a, "rf_layout"_a, "check_funcs"_a.none(), "is_web_mode"_a = false)
        .def(
            "_updateFreq",
            [](Store& s, nb::handle freq, nb::handle dr, nb::handle comDR, nb::handle eleDR) {
                // All four arguments may be None. Each is converted to a Value while the
                // interpreter is held.
                Value f = py::toValue(freq), a = py::toValue(dr), b = py::toValue(comDR), c = py::toValue(eleDR);
                // The lambda's 0 is discarded, so _updateFreq returns None to Python.
                py::released([&] {
                    s.updateFreq(std::move(f), std::move(a), std::move(b), std::move(c));
                    return 0;
                });
            },
            "freq"_a.none(), "DR"_a.none(), "comDR"_a.none(), "eleDR"_a.none())
        .def("_updateAAKit", &Store::updateAAKit, py::ReleasedCall(), "kitName"_a)
        .def(
            "_load",
            [](Store& s, nb::handle freq, const std::string& aakit, nb::handle callback) {
                // freq is converted to a Value before release, and aakit is already a std::string
                // copy.
                Value f = py::toValue(freq);
                // As in the other bindings, the callback is wrapped before the interpreter is let
                // go, so the store receives a ready std::function.
                auto cb = callbackOf(callback);
                return py::released([&] { return s.load(std::move(f), aakit, cb); });
            },
            "freq"_a.none(), "aakit"_a = "", "callback"_a.none() = nb::none())
        .def("_BeamPatternTableManager__generateDefaultBeamTableFile", &Store::generateDefaultBeamTableFile,
             py::ReleasedCall())
        .def(
            "_BeamPatternTableManager__generateDefaultBeam",
            [](const Store& s, nb::dict beam, nb::handle beamType, nb::handle mode) {
                // Both enum arguments are parsed first, so a bad beam_type or mode raises before
                // the store is asked to do anything.
                const BeamType type = py::enumArg<BeamType>(beamType);
                const RFMode rf = py::enumArg<RFMode>(mode);
                // A fresh map is filled by the store without the interpreter. Its entries are then
                // copied into the caller's dict below.
                Value filled = Value::map();
                // Only the const generator runs released; the Python dict is not touched here.
                py::released([&] {
                    s.generateDefaultBeam(filled, type, rf);
                    return 0;
                });
                // The caller's map is filled in place, as the generator's callers expect.
                for (const auto& [k, v] : filled.asMap()) beam[py::fromValue(k)] = py::fromValue(v);
            },
            "beam"_a, "beam_type"_a, "mode"_a)
        .def(
            "_saveToBeamTableFile",
            [](Store& s, nb::handle callback, nb::handle newTable) {
                // The callback and the optional new table are both prepared under the interpreter.
                auto cb = callbackOf(callback);
                // new_table is converted only through py::optionalValue. The store receives that
                // optional, never the Python object.
                std::optional<Value> table = py::optionalValue(newTable);
                return py::released([&] { return s.saveToBeamTableFile(cb, table); });
            },
            "callback"_a.none() = nb::none(), "new_table"_a.none() = nb::none())
        .def("getBeamIdStorage", &Store::getBeamIdStorage, "The number of beam IDs of the table: RetData is an int.")
        .def(
            "getBeamPattern",
            [](Store& s, nb::handle mode, std::int64_t beamId) {
                // The mode stays a raw Value, so an RFMode member or a plain int reaches the store
                // as given; the store interprets it.
                Value md = py::toValue(mode);
                return py::released([&] { return s.getBeamPattern(md, beamId); });
            },
            "mode"_a.none(), "beamId"_a,
            nb::sig("def getBeamPattern(self, mode: orvanta.VYXPublic.RFMode | int, beamId: int) -> "
                    "orvanta.VYXUtils.RetType"),
            "One beam (IDs from 1) of an RF mode: RetData is its entry; ERROR_BF_BEAM for an ID out of range.")
        .def(
            "setBeamPattern",
            [](Store& s, nb::handle mode, std::int64_t beamId, nb::handle beamType, nb::handle config,
               nb::handle description, bool save) {
                // mode and beamType stay raw Values, as in getBeamPattern, so both enum members
                // and ints pass through.
                Value md = py::toValue(mode), type = py::toValue(beamType);
                // Config and description each go through py::optionalValue before release.
                std::optional<Value> cfg = py::optionalValue(config), desc = py::optionalValue(description);
                return py::released([&] { return s.setBeamPattern(md, beamId, type, cfg, desc, save); });
            },
            "mode"_a.none(), "beamId"_a, "beamType"_a.none(), "config"_a.none() = nb::none(),
            "description"_a.none() = nb::none(), "save"_a = true,
            nb::sig("def setBeamPattern(self, mode: orvanta.VYXPublic.RFMode | int, beamId: int, "
                    "beamType: orvanta.VYXPublic.BeamType | int, config: dict[str, object] | None = None, "
                    "description: str | None = None, save: bool = True) -> orvanta.VYXUtils.RetType"),
            "Checks and sets one beam (an angle BEAM or per-CHANNEL settings) and saves the table unless save is "
            "false; ERROR_BF_BEAM when refused.")
        .def(
            "_BeamPatternTableManager__validateChannelConfig",
            [](Store& s, nb::handle config, nb::handle mode) {
                // Unlike getBeamPattern, the mode here must parse as an RFMode before the store is
                // called.
                Value cfg = py::toValue(config);
                const RFMode rf = py::enumArg<RFMode>(mode);
                return py::released([&] { return s.validateChannelConfig(cfg, rf); });
            },
            "config"_a.none(), "mode"_a)
        .def(
            "_getBatchBeamPattern",
            [](Store& s, nb::handle modeFilter, nb::handle callback) {
                // The default BTModeFilter::ALL passes through flagsArg like any member, giving
                // its integer bits.
                const std::int64_t filter = flagsArg<BTModeFilter>(modeFilter);
                auto cb = callbackOf(callback);
                return py::released([&] { return s.getBatchBeamPattern(filter, cb); });
            },
            "mode_filter"_a = BTModeFilter::ALL, "callback"_a.none() = nb::none())
        .def(
            "_setBatchBeamPattern",
            [](Store& s, nb::handle batch, nb::handle option, nb::handle callback) {
                // The whole batch is copied into a Value first, so the store never reads the
                // caller's mapping.
                Value b = py::toValue(batch);
                // option has no default, and both a BTSetOption member and an int bit set are
                // accepted.
                const std::int64_t opt = flagsArg<BTSetOption>(option);
                // callback has no default either, but None is allowed and gives an empty callback.
                auto cb = callbackOf(callback);
                return py::released([&] { return s.setBatchBeamPattern(b, opt, cb); });
            },
            "batch_config"_a.none(), "option"_a, "callback"_a.none())
        .def_prop_ro("_BeamTable",
                     [](const Store& s) -> nb::object {
                         // The table is copied without the interpreter. An empty result means no
                         // table is held.
                         auto t = py::released([&] { return s.beamTable(); });
                         // When there is no table, the property reads as None rather than raising.
                         return t ? py::fromValue(*t) : nb::none();
                     })
        .def_prop_ro("_BeamPatternTableManager__path", [](const Store& s) { return py::released([&] { return s.path(); }); })
        .def_prop_ro("_BeamPatternTableManager__freq", [](const Store& s) { return py::released([&] { return s.freq(); }); })
        .def_prop_ro("_BeamPatternTableManager__aakit", [](const Store& s) { return py::released([&] { return s.aakit(); }); })
        .def_prop_ro("_BeamPatternTableManager__DR", [](const Store& s) { return py::released([&] { return s.ranges().dr; }); })
        .def_prop_ro("_BeamPatternTableManager__COMDR",
                     [](const Store& s) { return py::released([&] { return s.ranges().comdr; }); })
        .def_prop_ro("_BeamPatternTableManager__ELEDR",
                     [](const Store& s) { return py::released([&] { return s.ranges().eledr; }); })
        .def_prop_ro("_BeamPatternTableManager__defaultDir", &Store::defaultDir)
        .def_prop_ro("_BeamPatternTableManager__sn", &Store::sn)
        .def_prop_ro("_BeamPatternTableManager__devtype", &Store::devtype)
        .def_prop_ro("_BeamPatternTableManager__num_beam", &Store::numBeam)
        .def_prop_ro("_BeamPatternTableManager__web_mode", &Store::webMode)
        .def_prop_ro("_BeamPatternTableManager__num_board", [](const Store& s) { return s.layout().boards; })
        .def_prop_ro("_BeamPatternTableManager__num_ic_per_board", [](const Store& s) { return s.layout().icsPerBoard; })
        .def_prop_ro("_BeamPatternTableManager__num_channel_per_ic",
                     [](const Store& s) { return s.layout().channelsPerIc; })
        .def_prop_ro("_BeamPatternTableManager__totalCH", [](const Store& s) { return s.layout().totalCh(); })
        .def_prop_ro("_BeamPatternTableManager__func_beam_checking",
                     [](const Store& s) -> nb::object {
                         // target only yields a pointer when the stored function is this file's
                         // own adapter type. An unset check therefore reads as None.
                         const auto* c = s.checks().beam.target<PyBeamCheck>();
                         // Returns a new reference to the very callable passed as check_funcs[0].
                         return c ? nb::borrow(c->fn->get()) : nb::none();
                     })
        .def_prop_ro("_BeamPatternTableManager__func_ic_gain_checking", [](const Store& s) -> nb::object {
            // Same recovery for the IC gain check held in check_funcs[1].
            const auto* c = s.checks().icGain.target<PyIcGainCheck>();
            return c ? nb::borrow(c->fn->get()) : nb::none();
        });
}

// A namespace-scope constant whose constructor registers bindBeamTable under kBindBeamTable and
// the class name.
const orvanta::py::tables::RegisterBinder reg(orvanta::py::tables::kBindBeamTable, "BeamPatternTableManager",
                                              bindBeamTable);

}  // namespace
