// Pattern scaling, direct upload, hex conversion and read-back.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "common/args.hpp"
#include "ris/ris_binding.hpp"

namespace orvanta::py::ris {

using namespace nb::literals;

namespace {

// The array library is probed by name at each call: the vectorised path
// when it loads, the plain one when it cannot be found. Both are computed
// by the core; the probe keeps the documented choice and its log line.
orvanta::ris::PatternPath probedPath() {
    // PyImport_ImportModule gives a new reference on success, or null with a Python exception set
    // on failure.
    PyObject* m = PyImport_ImportModule("numpy");
    if (m) {
        // Only whether the import succeeded matters, so the new reference is dropped at once.
        Py_DECREF(m);
        return orvanta::ris::PatternPath::Vectorised;
    }
    // Only a missing module selects the plain path. Any other import failure propagates as the
    // pending Python exception; that includes an ImportError that is not ModuleNotFoundError, or
    // an error raised by the module's own code.
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw nb::python_error();
    // The expected ModuleNotFoundError is cleared, so no exception stays pending when this returns
    // normally.
    PyErr_Clear();
    return orvanta::ris::PatternPath::Plain;
}

}  // namespace

void bindRisPatterns(RisClass& cls) {
    // The name is what Python's private-name mangling makes of __scalePattern written inside a
    // class named RISController.
    cls.def("_RISController__scalePattern",
            // phy_size: any number by its integer part; one past 64 bits is
            // past every field, which the scaling refuses.
            [](RISController& d, nb::handle orip, nb::handle driSize,
               const orvanta::ris::WholeNumber& phy) -> nb::object {
                // Both arguments become core Values before any shape check, so the checks below
                // read the converted form.
                Value o = py::toValue(orip), dri = py::toValue(driSize);
                // The shape is checked in this order. For example, [] and [[]] raise ValueError,
                // while [[0, 1], 5] passes here and fails at the row loop.
                if (!o.isList() || o.asList().empty() || !o.asList().front().isList() ||
                    o.asList().front().asList().empty())
                    throw ValueError("orip must be a list of rows with a first row that is not empty");
                for (const Value& row : o.asList())
                    if (!row.isList()) throw TypeError("every row of orip must be a list");
                std::optional<Value> scaled = py::onDevice(d, [&] { return d.scalePattern(o, dri, phy); });
                // An empty optional from the scaling returns the caller's own orip object, with
                // the same identity, not a converted copy.
                return scaled ? py::fromValue(*scaled) : nb::borrow(orip);
            },
            "orip"_a.none(), "dri_size"_a.none(), "phy_size"_a.none())
        .def("setRISPattern",
             [](RISController& d, nb::handle pattern) {
                 // The pattern is converted before the DeviceCall guard is made, so conversion
                 // errors are raised outside the guard's span.
                 Value p = py::toValue(pattern);
                 // The guard lives until the lambda returns, spanning the whole upload.
                 py::DeviceCall call(d);
                 return d.setRISPattern(p);
             },
             "module_pattern"_a.none(),
             nb::sig("def setRISPattern(self, module_pattern: list[list[int]] | dict[int | str, list[list[int]]]) -> "
                     "orvanta.VYXUtils.RetType"),
             "Uploads patterns (matrices of 0 and 1 of the module's antenna size): one for module 1, or a map of "
             "module number to pattern.")
        .def("_RISController__traverse_list",
             [](const RISController&, nb::handle lst) { return RISController::traverseList(py::toValue(lst)); },
             "lst"_a.none())
        .def("hexPatternToIntMatrix",
             [](RISController& d, const orvanta::ris::ModuleNumber& module, nb::handle hex) -> nb::object {
                 // The text is taken strictly, with the parameter's name passed along.
                 std::string h = py::strictText(hex, "hex_pattern");
                 RetType ret = py::onDevice(d, [&] { return d.hexPatternToIntMatrix(module, h); });
                 // Two kinds of result: the matrix itself, or the failure.
                 if (ret.isOk()) return py::fromValue(ret.data);
                 // On failure the RetType itself is moved into a Python object. Only success
                 // unwraps ret.data into the matrix.
                 return nb::cast(std::move(ret));
             },
             "module_number"_a.none(), "hex_pattern"_a.none(),
             nb::sig("def hexPatternToIntMatrix(self, module_number: int, hex_pattern: str) -> list[list[int]] | "
                     "orvanta.VYXUtils.RetType"),
             "Turns a module's pattern in hexadecimal text into its matrix of 0 and 1 (a list of rows, in the "
             "module's antenna size). Answers the matrix itself, not a RetType, on success, also through the "
             "service; the failure RetType of the module-number check for an unknown module.")
        .def("getRISPattern",
             [](RISController& d, nb::handle module) {
                 // Module 1 is the default. A list selects several modules and is passed to the
                 // core as one Value.
                 Value m = py::toValue(module);
                 py::DeviceCall call(d);
                 return d.getRISPattern(m);
             },
             "module"_a.none() = 1,
             nb::sig("def getRISPattern(self, module: int | list[object] = 1) -> orvanta.VYXUtils.RetType"),
             "The pattern set on one module (RetData is its matrix of 0 and 1) or on several (a map of module number, "
             "as text, to matrix).")
        .def("setRISAngle",
             [](RISController& d, nb::handle incident, nb::handle reflection, nb::handle moduleConfig,
                py::Truth save) {
                 Value inc = py::toValue(incident), ref = py::toValue(reflection), cfg = py::toValue(moduleConfig);
                 // The path is probed on every call, so installing or removing the array library
                 // between calls changes it. The probe imports a module, which may run its code,
                 // and happens before the DeviceCall guard is made.
                 const orvanta::ris::PatternPath path = probedPath();
                 py::DeviceCall call(d);
                 // save is passed through unchanged alongside the probed path.
                 return d.setRISAngle(inc, ref, cfg, save, path);
             },
             "incident"_a.none(), "reflection"_a.none(), "module_config"_a.none(), "save"_a.none() = false,
             nb::sig("def setRISAngle(self, incident: orvanta.VYXPublic.RIS_Dir, reflection: "
                     "orvanta.VYXPublic.RIS_Dir, "
                     "module_config: orvanta.VYXPublic.RIS_ModuleConfig, save: bool = False) -> "
                     "orvanta.VYXUtils.RetType"),
             "Computes the pattern that reflects a wave from the incident direction to the reflection direction "
             "(RIS_Dir: (theta, phi) in degrees, distance in metres) at central_freq_mhz and uploads it to the "
             "modules of module_config (RIS_ModuleConfig: \"module\" nests rows of modules); save has no effect.");
}

}  // namespace orvanta::py::ris
