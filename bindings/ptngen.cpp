// orvanta.ptngen: the RIS pattern generator. Stateless operations on 1-bit
// module patterns, and the developer command line (main).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

#include "common/args.hpp"
#include "common/release.hpp"
#include "common/checked_cast.hpp"
#include "common/host_compare.hpp"
#include "common/module.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/ptngen/csv_convert.hpp"
#include "orvanta/ptngen/pattern.hpp"
#include "orvanta/ptngen/reshape.hpp"
#include "ptngen/config.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace core = orvanta::ptngen;
namespace bind = orvanta::py::ptngen;

namespace {

// The parameter names in calc's positional order; a name's index here is its slot in bound.
constexpr const char* kCalcParams[4] = {"ptn_config", "using_numpy", "save", "plot"};

// given is the count reported: the positional count when there are too many, or the index of the
// first unbound slot when one is missing, so calc(cfg, True) reports "(2 given)".
std::string arity(std::size_t given) {
    return "calc() takes exactly 4 arguments (" + std::to_string(given) + " given)";
}

// calc(ptn_config, using_numpy, save, plot): all four bound by position or
// by name, none defaulted; a binding error is raised before any work.
nb::object calcEntry(nb::args args, nb::kwargs kwargs) {
    // Too many positional arguments are refused before any keyword is looked at; five give "(5
    // given)".
    if (args.size() > 4) throw orvanta::TypeError(arity(args.size()));
    // A slot left unbound stays an invalid handle, which is how the later checks tell bound from
    // unbound.
    nb::handle bound[4];
    for (std::size_t i = 0; i < args.size(); ++i) bound[i] = args[i];
    for (auto [key, value] : kwargs) {
        if (!PyUnicode_Check(key.ptr())) throw orvanta::TypeError("keywords must be strings");
        // A key that is text but has no UTF-8 form, such as one holding a lone surrogate, cannot
        // match any parameter name; its conversion error is cleared and the key is named by its
        // repr.
        if (!PyUnicode_AsUTF8(key.ptr())) {
            PyErr_Clear();  // a name with no UTF-8 form is none of ours
            throw orvanta::TypeError("calc() got an unexpected keyword argument " + orvanta::py::utf8(nb::repr(key)));
        }
        const std::string name = orvanta::py::utf8(key);
        int slot = -1;
        for (int i = 0; i < 4; ++i)
            if (name == kCalcParams[i]) slot = i;
        if (slot < 0) throw orvanta::TypeError("calc() got an unexpected keyword argument '" + name + "'");
        // A keyword for a slot already filled by position is refused, as with calc(cfg,
        // ptn_config=cfg); two keywords cannot collide, since kwargs is a dict.
        if (bound[slot].is_valid()) throw orvanta::TypeError("calc() got multiple values for argument '" + name + "'");
        bound[slot] = value;
    }
    // Slots are checked in order, so the first missing one decides the message.
    for (std::size_t i = 0; i < 4; ++i)
        if (!bound[i].is_valid()) throw orvanta::TypeError(arity(i));
    // `save` is bound and then dropped.
    return bind::calc(bound[0], bound[1], bound[3]);
}

nb::object rotatePattern90(nb::handle pattern, nb::handle n) {
    if (!PyList_CheckExact(pattern.ptr()))
        throw orvanta::TypeError(std::string("pattern must be list, not ") + Py_TYPE(pattern.ptr())->tp_name);
    nb::int_ turns = nb::borrow<nb::int_>(n);
    // Anything but an int is turned into one by py.index, which runs the object's own __index__
    // inside the CallingPython scope; an int, bool included, is used as it is.
    if (!PyLong_Check(n.ptr())) {
        orvanta::py::CallingPython py;
        turns = nb::borrow<nb::int_>(py.index(n));
    }
    // Zero or negative turns return the caller's own list, not a copy. For one or more, make is 1
    // + (turns - 1) % 4, always 1 to 4: n = 5 gives 1 and n = 4 gives 4, so a whole number of full
    // turns still rebuilds the list.
    if (turns <= nb::int_(0)) return nb::borrow(pattern);
    // Later turns repeat every four, so any count is made in at most four.
    const std::int64_t make = 1 + nb::cast<std::int64_t>((turns - nb::int_(1)) % nb::int_(4));

    // The rows are read column by column, as zip reads them, so the first
    // row to run out (an endless one included) ends the reading. A row's
    // __iter__ and __next__ are the caller's code and may change or empty the
    // list, so the rows are taken into a tuple of our own first, as
    // zip(*pattern) takes them.
    nb::object snapshot = nb::steal(PyList_AsTuple(pattern.ptr()));
    if (!snapshot.is_valid()) throw nb::python_error();
    const Py_ssize_t count = PyTuple_GET_SIZE(snapshot.ptr());
    std::vector<nb::object> iters;
    iters.reserve(count);
    for (Py_ssize_t r = 0; r < count; ++r) {
        PyObject* row = PyTuple_GET_ITEM(snapshot.ptr(), r);
        PyObject* it = PyObject_GetIter(row);
        // A row that cannot be iterated is reported by its index and type name when the failure is
        // a TypeError; any other error from the row's __iter__ is raised as it is.
        if (!it) {
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Clear();
                throw orvanta::TypeError("row " + std::to_string(r) + " of pattern is not a sequence, but " +
                                         Py_TYPE(row)->tp_name);
            }
            throw nb::python_error();
        }
        iters.push_back(nb::steal(it));
    }
    core::Rows<nb::object> rows(count);
    // An empty pattern skips the reading and yields no rows.
    for (bool more = count > 0; more;) {
        std::vector<nb::object> column;
        column.reserve(count);
        for (auto& it : iters) {
            PyObject* v = PyIter_Next(it.ptr());
            // When a row runs out, the values already taken from earlier rows for this column are
            // dropped, as zip drops them.
            if (!v) {
                if (PyErr_Occurred()) throw nb::python_error();
                more = false;
                break;
            }
            column.push_back(nb::steal(v));
        }
        if (!more) break;
        // Only whole columns are kept, so every row ends as long as the shortest: [[1, 2, 3], [4,
        // 5]] is read as [[1, 2], [4, 5]].
        for (Py_ssize_t r = 0; r < count; ++r) rows[r].push_back(std::move(column[r]));
    }
    const core::Rows<nb::object> turned = core::quarterTurns(std::move(rows), make);
    // The result is new lists holding the same cell objects that were read.
    nb::list out;
    for (const auto& row : turned) {
        nb::list cells;
        for (const auto& v : row) cells.append(v);
        out.append(cells);
    }
    return out;
}

}  // namespace

NB_MODULE(ptngen, m) {
    // setUpModule runs before any attribute or function is added to the module.
    orvanta::py::setUpModule();
    m.doc() = "The RIS pattern generator: the 0/1 element pattern of each module that reflects a wave from one "
              "direction to another. Its functions raise on bad input; calc's docstring lists the configuration's "
              "keys and units.";
    m.attr("light_speed") = core::kLightSpeed;
    m.attr("delta") = 0;

    // freq is declared with .none(), so None reaches bind::number, which judges it under the name
    // freq_hz.
    m.def("get_wave_len", [](nb::handle freq) { return core::getWaveLen(bind::number(freq, "freq_hz")); },
          "freq_hz"_a.none(), nb::sig("def get_wave_len(freq_hz: float) -> float"),
          "Free-space wavelength in metres of a frequency in hertz.");
    m.def("calc", &calcEntry,
          nb::sig("def calc(ptn_config: dict[str, object], using_numpy: bool, save: bool, plot: bool) -> "
                  "list[list[list[int]]]"),
          (std::string("The patterns of a RIS set-up: one 0/1 matrix per module; using_numpy selects the "
                       "vectorised path, plot requires the plotting library, save has no effect.\n\n") +
           bind::kConfigKeys)
              .c_str());
    // The unnamed second parameter is save, accepted and not used; using_numpy is fixed to True
    // here and to False in calc_math.
    m.def("calc_numpy",
          [](nb::handle cfg, nb::handle, nb::handle plot) { return bind::calc(cfg, Py_True, plot); },
          "ptn_config"_a.none(), "save"_a.none() = false, "plot"_a.none() = false,
          nb::sig("def calc_numpy(ptn_config: dict[str, object], save: bool = False, plot: bool = False) -> "
                  "list[list[list[int]]]"),
          "The patterns by the vectorised path: calc(ptn_config, True, save, plot).");
    m.def("calc_math",
          [](nb::handle cfg, nb::handle, nb::handle plot) { return bind::calc(cfg, Py_False, plot); },
          "ptn_config"_a.none(), "save"_a.none() = false, "plot"_a.none() = false,
          nb::sig("def calc_math(ptn_config: dict[str, object], save: bool = False, plot: bool = False) -> "
                  "list[list[list[int]]]"),
          "The patterns by the plain path: calc(ptn_config, False, save, plot).");
    m.def("rotate_pattern_90", &rotatePattern90, "pattern"_a.none(), "n"_a.none() = 1,
          nb::sig("def rotate_pattern_90(pattern: list[list[int]], n: int = 1) -> list[list[int]]"),
          "The pattern after n counter-clockwise quarter turns; with none, the list itself.");
    m.def("clip",
          [](nb::object n, nb::object minn, nb::object maxn) {
              using orvanta::py::hostCompare;
              // Both comparisons go through hostCompare with Python's rich comparison operators <
              // and >, so the ordering is whatever the given objects define.
              return core::clip(n, minn, maxn, [](nb::handle a, nb::handle b) { return hostCompare(a, b, Py_LT); },
                                [](nb::handle a, nb::handle b) { return hostCompare(a, b, Py_GT); });
          },
          "n"_a.none(), "minn"_a.none(), "maxn"_a.none(), "n limited to the closed range [minn, maxn].");
    m.def("convert_csv",
          [](nb::handle inputPath, nb::handle outputPath) {
              // Both paths are read with the interpreter held; only then is it released for the
              // file work, which uses just the copied strings.
              const std::string input = orvanta::py::strictPath(inputPath, "input_path");
              const std::string output = orvanta::py::strictPath(outputPath, "output_path");
              orvanta::py::Released release;
              core::convertCsv(input, output);
          },
          "input_path"_a.none(), "output_path"_a.none(),
          nb::sig("def convert_csv(input_path: str, output_path: str) -> None"),
          "Writes a CSV file of integers as the text of a nested list.");
    m.def("main", &bind::main, "argv"_a.none() = nb::none(),
          nb::sig("def main(argv: collections.abc.Sequence[str] | None = None) -> int"),
          "The developer command line (orvanta-ptngen): its exit status.");
    m.def("_calc_bits",
          [](nb::handle cfg, nb::handle usingNumpy) {
              // The bits are copied into a new bytes object, one byte per element of bits.
              const auto bits = bind::bitsOf(cfg, orvanta::py::truthArg(usingNumpy), false);
              return nb::bytes(reinterpret_cast<const char*>(bits.data()), bits.size());
          },
          "ptn_config"_a.none(), "using_numpy"_a.none(),
          "The computation alone: the bits of the whole surface, module after module, as bytes.");
}
