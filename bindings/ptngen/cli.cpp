// The developer command line of orvanta.ptngen (the console script
// orvanta-ptngen calls main()). The option parser is loaded only here, so
// importing the module as a library loads none of the tool's facilities.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <chrono>
#include <string>

#include "common/release.hpp"
#include "orvanta/ptngen/cli.hpp"
#include "orvanta/ptngen/csv_convert.hpp"
#include "common/args.hpp"
#include "ptngen/config.hpp"

namespace orvanta::py::ptngen {

namespace core = orvanta::ptngen;
using namespace nb::literals;

namespace {

// The difference of two readings gives the run's elapsed seconds as a real number, which
// timingLine reports at the end of main.
double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Output goes through Python's own print, so it follows whatever sys.stdout is at the time; the
// string is passed with its length, so all of its bytes are kept.
void print(const std::string& line) { nb::module_::import_("builtins").attr("print")(nb::str(line.c_str(), line.size())); }

// PySequence_List returns a new reference, which steal takes over, so the new list is owned by the
// returned object.
nb::object listOf(nb::handle items) { return nb::steal(PySequence_List(items.ptr())); }

// RawDescriptionHelpFormatter keeps the line breaks of kConfigKeys in the --help epilog. argparse
// passes only string defaults through `type`, so without --freq the value is the int 28, which
// number() accepts.
nb::object parser() {
    nb::module_ argparse = nb::module_::import_("argparse");
    nb::object p = argparse.attr("ArgumentParser")("epilog"_a = kConfigKeys,
                                                   "formatter_class"_a = argparse.attr("RawDescriptionHelpFormatter"));
    nb::handle fl = nb::module_::import_("builtins").attr("float");
    nb::handle in = nb::module_::import_("builtins").attr("int");
    p.attr("add_argument")("--freq", "type"_a = fl, "default"_a = 28, "help"_a = "freq with GHz");
    p.attr("add_argument")("--feed", "nargs"_a = 2, "type"_a = fl, "default"_a = nb::make_tuple(1, 1),
                           "help"_a = "incident/reflection feed_distance with m");
    p.attr("add_argument")("--inc", "nargs"_a = 2, "type"_a = in, "default"_a = nb::make_tuple(0, 0), "help"_a = "incident");
    p.attr("add_argument")("--ref", "nargs"_a = 2, "type"_a = in, "default"_a = nb::make_tuple(0, 0), "help"_a = "reflection");
    p.attr("add_argument")("--module_mn", "nargs"_a = 2, "type"_a = in, "default"_a = nb::make_tuple(1, 1),
                           "help"_a = "mxn modules");
    p.attr("add_argument")("--edge_gap_size", "nargs"_a = 4, "type"_a = fl,
                           "default"_a = listOf(nb::make_tuple(49.8, 49.8, 49.73, 49.87)),
                           "help"_a = "Gap size(L, R, U, D) between modules");
    // Both positionals use nargs "?", so they are None when absent; main checks them only when
    // --convert is set.
    nb::object convert = p.attr("add_argument_group")("convert");
    convert.attr("add_argument")("--convert", "action"_a = "store_true", "help"_a = "Convert CSV file");
    convert.attr("add_argument")("input_csv", "nargs"_a = "?", "help"_a = "Path to the input CSV file");
    convert.attr("add_argument")("output_csv", "nargs"_a = "?", "help"_a = "Path to the output CSV file");
    return p;
}

// True only for a value that is not None and has a non-zero length, so an empty path string counts
// as missing.
bool given(nb::handle path) { return !path.is_none() && nb::len(path) > 0; }

// The value's str() as C++ text, so the int 30 becomes "30".
std::string text(nb::handle v) { return nb::cast<std::string>(nb::str(v)); }

}  // namespace

nb::object main(nb::handle argv) {
    nb::object p = parser();
    nb::object args = p.attr("parse_args")(argv);

    // The convert mode writes the output CSV and returns before any pattern option is read.
    if (nb::cast<bool>(args.attr("convert"))) {
        nb::object in = args.attr("input_csv"), out = args.attr("output_csv");
        // ArgumentParser.error prints the usage and raises SystemExit with status 2, so the
        // conversion never runs with a path missing.
        if (!given(in) || !given(out)) p.attr("error")("--convert requires both input_csv and output_csv");
        // Both paths are turned into text while the interpreter lock is still held, because
        // Released gives it up for the conversion.
        const std::string output = py::pathText(out);
        {
            const std::string input = py::pathText(in);
            // The inner braces end the release before print, which calls back into Python.
            py::Released release;
            core::convertCsv(input, output);
        }
        print("CSV conversion completed. Output saved to " + output);
        return nb::int_(0);
    }

    // The clock starts before the summary line is printed, so the reported time covers building
    // the map and the computation.
    const double start = wallClock();
    nb::object inc = args.attr("inc"), ref = args.attr("ref"), mn = args.attr("module_mn");
    print(core::summaryLine(text(inc[0]), text(inc[1]), text(ref[0]), text(ref[1]), text(mn[0]), text(mn[1])));

    nb::object freq = args.attr("freq");
    // The preset is chosen by the frequency as a number. number() names --freq in its error, so
    // `--freq nan`, which argparse's float accepts, fails here with a ValueError.
    const core::Preset preset = core::presetFor(number(freq, "--freq"));
    nb::object feed = args.attr("feed");
    nb::dict cfg;
    // This is Python multiplication, so the default 28 becomes 28000000000.0 Hz.
    cfg["freq_hz"] = freq * nb::float_(1e9);
    // Spacing and element count come only from the preset, the same value in both directions; no
    // option sets them.
    cfg["element_spacing"] = listOf(nb::make_tuple(preset.spacingMm, preset.spacingMm));
    cfg["edge_gap_size"] = args.attr("edge_gap_size");
    cfg["module_mn"] = nb::make_tuple(mn[0], mn[1]);
    cfg["antenna_size"] = listOf(nb::make_tuple(preset.elements, preset.elements));
    nb::dict incident, reflection;
    incident["angle"] = nb::make_tuple(inc[0], inc[1]);
    // The first --feed value is the incident distance and the second is the reflection distance.
    incident["distance"] = feed[0];
    reflection["angle"] = nb::make_tuple(ref[0], ref[1]);
    reflection["distance"] = feed[1];
    cfg["incident"] = incident;
    cfg["reflection"] = reflection;

    // The entry points are looked up on the module at each run, as any
    // caller of the module finds them.
    nb::module_ self = nb::module_::import_("orvanta.ptngen");
    // Any ModuleNotFoundError raised in this block, whether from importing numpy or from inside
    // calc_numpy, leads to the plain-math path. Any other error propagates.
    try {
        nb::module_::import_("numpy");
        self.attr("calc_numpy")(cfg, "save"_a = true, "plot"_a = true);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        print(core::kFallbackLine);
        self.attr("calc_math")(cfg);
    }
    // This is the elapsed time since `start`, taken after either path has finished.
    print(core::timingLine(wallClock() - start));
    // Exit status 0 for the console script, on both paths.
    return nb::int_(0);
}

}  // namespace orvanta::py::ptngen
