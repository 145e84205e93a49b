// CalibrationTableManager and the built-in table vorn_cali. Every operation
// may read files or wait for another thread's load, so each lets go of the
// interpreter; tables leave as copies.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "common/release.hpp"
#include "common/checked_cast.hpp"
#include "common/args.hpp"
#include "common/sequence_snapshot.hpp"
#include "common/value_caster.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/calibration.hpp"
#include "tables/calibration_dict.hpp"
#include "tables/registry.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::tables::CalibrationTableManager;
using orvanta::tables::CaliLayout;
using Mgr = CalibrationTableManager;

namespace {

// a, b, c = rf_layout()
CaliLayout callLayout(nb::handle rfLayout) {
    // rf_layout is always called here, unlike the beam table's layoutOf, so a plain tuple is
    // refused because it cannot be called.
    nb::object got = rfLayout();
    // Looking up builtins.list turns any iterable result into a list whose length can be checked.
    nb::list items = nb::cast<nb::list>(nb::module_::import_("builtins").attr("list")(got));
    // A length other than three raises ValueError with the same text Python gives for a, b, c =
    // rf_layout().
    const std::size_t n = nb::len(items);
    if (n > 3) throw ValueError("too many values to unpack (expected 3)");
    if (n < 3)
        throw ValueError("not enough values to unpack (expected 3, got " +
                         pyfmt::repr(static_cast<std::int64_t>(n)) + ")");
    // Each item must cast to a 64-bit int. The label names the failing position.
    return CaliLayout{py::castAs<std::int64_t>(items[0], "rf_layout()[0]", "int"),
                      py::castAs<std::int64_t>(items[1], "rf_layout()[1]", "int"),
                      py::castAs<std::int64_t>(items[2], "rf_layout()[2]", "int")};
}

// A mode the store takes: none, an RF mode member of either kind, or its number.
std::optional<std::int64_t> storeModeArg(nb::handle h) {
    // None becomes an empty optional, so the store is called with no mode at all.
    if (h.is_none()) return std::nullopt;
    // py::anyRFMode yields a variant holding a member of one of two enum types. std::visit
    // converts whichever alternative it holds to its integer value.
    if (auto m = py::anyRFMode(h, true))
        return std::visit([](auto v) { return static_cast<std::int64_t>(v); }, *m);
    // Reached when py::anyRFMode gives nothing, so a value of any other kind raises TypeError.
    throw TypeError("rf_mode must be an RF mode, an integer or None");
}

// Backs the _CaliTable property.
nb::object tableOf(const Mgr& m) {
    // The store's table is copied without the interpreter, since getting it may wait on another
    // thread's load.
    auto t = py::released([&] { return m.storedTable(); });
    // AttributeError with Python's usual wording makes hasattr(mgr, "_CaliTable") answer False
    // while no table is loaded.
    if (!t) throw AttributeError("'CalibrationTableManager' object has no attribute '_CaliTable'");
    // py::tables::caliTableObject builds the Python object from the copied table.
    return py::tables::caliTableObject(*t);
}

void bindCalibration(nb::module_& m) {
    // Set once when the module is bound. Python code reads the converted value, not the store's
    // own table.
    m.attr("vorn_cali") = py::fromValue(*tables::vornCali());

    nb::class_<Mgr>(m, "CalibrationTableManager",
                    "The calibration tables of one beamformer: per-frequency gain and phase steps and gain ranges.")
        .def(
            "__init__",
            [](Mgr* self, nb::handle sn, nb::handle freq, nb::handle rfLayout, bool supportPolar, bool isWebMode,
               bool fetchCsvFromFile) {
                // Arguments are checked in order: the serial number, then freq as a float, then
                // the layout.
                std::string serial = py::strictText(sn, "sn");
                const double f = py::castAs<double>(freq, "freq", "a number");
                // Besides the float, freq is also kept as the Value converted from the object the
                // caller passed, and both go to the constructor.
                Value given = py::toValue(freq);
                // The layout call may run script code, so it must happen while the interpreter is
                // held, before the released construction.
                CaliLayout layout = callLayout(rfLayout);
                // The manager is constructed without the interpreter, since construction may read
                // files.
                py::released([&] {
                    new (self) Mgr(std::move(serial), f, layout, supportPolar, isWebMode, fetchCsvFromFile, std::move(given));
                });
            },
            "sn"_a, "freq"_a, "rf_layout"_a, "support_polar"_a = false, "is_web_mode"_a = false,
            "fetchCsvFromFile"_a = true)
        .def(
            "_searchCaliFile",
            [](Mgr& self, const std::string& extension) -> nb::object {
                // Searched without the interpreter. An empty result means no file with that
                // extension was found.
                auto found = py::released([&] { return self.searchCaliFile(extension); });
                // A miss is reported as False and a hit as the path text, so callers can simply
                // test the result for truth.
                if (!found) return nb::bool_(false);
                return nb::str(found->c_str());
            },
            "extension"_a = ".csv")
        .def(
            "parse",
            [](Mgr& self, nb::handle freq, nb::handle fileObject, bool exportToJson) {
                // Without a file object, the table for freq is loaded by the store itself.
                if (fileObject.is_none()) {
                    // freq is read both as a float and as the caller's own Value, as in the
                    // constructor.
                    const double f = py::castAs<double>(freq, "freq", "a number");
                    Value given = py::toValue(freq);
                    return py::released([&] { return self.parse(f, exportToJson, std::move(given)); });
                }
                // A caller's open text file: read here (bounded), parsed without the interpreter.
                nb::object text = fileObject.attr("read")(tables::kMaxCaliFileBytes + 1);
                // Whatever read returned must be text; anything else raises, with "the file's
                // text" as its label.
                std::string content = py::strictText(text, "the file's text");
                // In this branch freq is not passed; the text alone decides the table loaded.
                return py::released([&] { return self.parseText(content, exportToJson); });
            },
            "freq"_a, "fileObject"_a = nb::none(), "exportToJson"_a = false,
            nb::sig("def parse(self, freq: float, fileObject: typing.TextIO | None = None, exportToJson: bool = False) "
                    "-> orvanta.VYXUtils.RetType"),
            "Loads the calibration table of freq (GHz) from its file, or from the open text file given.")
        .def("parseRawJson", py::op(&Mgr::parseRawJson),
             "Loads the JSON table of this serial number at the current frequency.")
        .def("checkCaliTableLocation", py::op(&Mgr::checkCaliTableLocation),
             "Searches the table files again: RetData is whether a table of this serial number exists.")
        .def("getFrequencyList", py::op(&Mgr::getFrequencyList), "force_refresh"_a = false,
             "The frequencies with a calibration table (searched again when force_refresh): RetData is a list in GHz.")
        .def("queryCaliTableVer", py::op(&Mgr::queryCaliTableVer),
             "The loaded calibration table's version: RetData is its text.")
        .def(
            "getDR",
            [](Mgr& self, nb::handle rfMode) {
                // The mode is parsed before release, so an argument of the wrong kind raises
                // TypeError before the store is called.
                auto mode = storeModeArg(rfMode);
                return py::released([&] { return self.getDR(mode); });
            },
            "rf_mode"_a = nb::none(),
            nb::sig("def getDR(self, rf_mode: orvanta.VYXPublic.RFMode | orvanta.VYXPublic.CellRFMode | int | None = "
                    "None) -> orvanta.VYXUtils.RetType"),
            "The calibrated gain range in dB, nested as the table holds it. Without rf_mode RetData maps \"TX\" "
            "and \"RX\" to [min, max], or on a dual-polarisation device to a map of \"HORIZON\" and \"VERTICAL\" "
            "to [min, max]; with rf_mode (an int read as CellRFMode on a dual-polarisation device, else as RFMode) "
            "it is that mode's entry alone. CellRFMode.STANDBY answers OK with \"DR not support for STANDBY "
            "mode\" and no data.")
        .def("getCOMDR", py::op(&Mgr::getCOMDR),
             "The common-gain ranges: RetData is the per-RF-mode, per-board list of ranges in dB.")
        .def("getELEDR", py::op(&Mgr::getELEDR),
             "The element-gain ranges: RetData is the per-RF-mode, per-board list of ranges in dB.")
        .def(
            "_getBoardCOMDR",
            [](Mgr& self, nb::handle mode, std::int64_t boardIdx) {
                // _getBoardCOMDR takes an RFMode member only, not the wider set that getDR
                // accepts.
                RFMode m = py::enumArg<RFMode>(mode);
                return py::released([&] { return self.getBoardCOMDR(m, boardIdx); });
            },
            "mode"_a, "board_idx"_a)
        .def(
            "_getBoardELEDR",
            [](Mgr& self, nb::handle mode, std::int64_t boardIdx) {
                // Same parsing as _getBoardCOMDR, for the element-gain ranges.
                RFMode m = py::enumArg<RFMode>(mode);
                return py::released([&] { return self.getBoardELEDR(m, boardIdx); });
            },
            "mode"_a, "board_idx"_a)
        .def(
            "_searchComStepDR",
            [](Mgr& self, std::int64_t board, const std::string& rfMode, double min, double max) {
                // All arguments are plain C++ values, so nothing needs converting before the
                // release.
                return py::released([&] { return self.searchComStepDR(board, rfMode, min, max); });
            },
            "board"_a, "rf_mode_str"_a, "min"_a, "max"_a)
        .def(
            "_getComData",
            [](Mgr& self, const std::string& rfMode, std::int64_t board, std::int64_t chip, nb::handle channel,
               nb::handle gain, nb::handle phase, nb::handle comList) {
                // Each of the four arguments must pass PyList_Check. A tuple is refused with a
                // TypeError naming the argument, for example "gain must be a list".
                for (auto [arg, name] : {std::pair{channel, "channel"}, std::pair{gain, "gain"},
                                         std::pair{phase, "phase"}, std::pair{comList, "com_list"}})
                    if (!PyList_Check(arg.ptr())) throw TypeError(std::string(name) + " must be a list");
                // Only after all four pass the check are they copied into Values for the released
                // call.
                Value ch = py::toValue(channel), g = py::toValue(gain), p = py::toValue(phase),
                      coms = py::toValue(comList);
                return py::released([&] { return self.getComData(rfMode, board, chip, ch, g, p, coms); });
            },
            "rf_mode_str"_a, "board"_a, "chip"_a, "channel"_a, "gain"_a, "phase"_a, "com_list"_a)
        .def(
            "_getBoardsOffset",
            [](Mgr& self, py::SequenceSnapshot<std::int64_t> boards, const std::string& rfMode, std::int64_t chip) {
                // The store answers with either a RetType or a bare Value. Both alternatives are
                // converted only after the interpreter is held again.
                auto r = py::released([&] { return self.getBoardsOffset(boards.value, rfMode, chip); });
                // A RetType alternative becomes the Python RetType object.
                if (auto* ret = std::get_if<RetType>(&r)) return nb::cast(std::move(*ret));
                // Otherwise the Value alternative goes to Python as its plain converted object.
                return nb::cast(std::get<Value>(std::move(r)));
            },
            "boards"_a, "rf_mode_str"_a = "TX", "chip"_a = 1)
        .def("_getTC", [](Mgr& self) { return py::released([&] { return self.getTC(); }); })
        .def_prop_ro("sn", [](const Mgr& self) { return self.sn(); })
        .def_prop_ro("_freq_list", [](const Mgr& self) { return py::released([&] { return self.freqList(); }); })
        .def_prop_ro("_CaliTable", &tableOf)
        .def_prop_ro("_num_board", [](const Mgr& self) { return self.layout().boards; })
        .def_prop_ro("_num_ic_per_board", [](const Mgr& self) { return self.layout().icsPerBoard; })
        .def_prop_ro("_num_channel_per_ic", [](const Mgr& self) { return self.layout().channelsPerIc; })
        .def_prop_ro("_cali_table_ver_limit", [](const Mgr&) { return std::string(Mgr::kVerLimit); })
        .def_prop_ro("_CalibrationTableManager__freq", [](const Mgr& self) { return py::released([&] { return self.freq(); }); })
        .def_prop_ro("_CalibrationTableManager__support_polar", &Mgr::supportPolar)
        .def_prop_ro("_CalibrationTableManager__web_mode", &Mgr::webMode)
        .def_prop_ro("defaultDir",
                     [](const Mgr& self) {
                         // defaultDir is optional in the store. When it is unset, the attribute
                         // reads as missing rather than as None.
                         if (!self.defaultDir())
                             throw AttributeError("'CalibrationTableManager' object has no attribute 'defaultDir'");
                         return *self.defaultDir();
                     })
        .def_prop_ro("path_cali", [](const Mgr& self) {
            // The path is fetched without the interpreter. When it is unset, reading the property
            // raises AttributeError, as _CaliTable does.
            auto path = py::released([&] { return self.pathCali(); });
            if (!path) throw AttributeError("'CalibrationTableManager' object has no attribute 'path_cali'");
            return *path;
        });
}

// Registers bindCalibration during static initialisation under kBindCalibration, with the class
// name.
const py::tables::RegisterBinder reg(py::tables::kBindCalibration, "CalibrationTableManager", bindCalibration);

}  // namespace
