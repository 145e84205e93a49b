// Module ports, loaded patterns and the pattern memory.
#include <nanobind/stl/optional.h>

#include "ris/ris_binding.hpp"

namespace orvanta::py::ris {

using namespace nb::literals;

// Every method here takes its module number as optional, except selectPort, whose number is
// required.
void bindRisMemory(RisClass& cls) {
    using py::Truncated;
    using py::Truth;
    using orvanta::ris::MemoryIndex;
    // Every call without indexs receives this same list object; indexListArg only reads it.
    nb::list firstIndex;  // the default of getMemoryPatterns: one list, made once
    firstIndex.append(0);
    // One callable serves both applyMemoryPatternToAnt and LoadPatternFromMemory, so the two
    // behave identically.
    const auto load = py::opWith<MemoryIndex, OptionalModule>(&RISController::applyMemoryPatternToAnt);
    // The number is taken by its integer part through Truncated, so 2.9 selects port 2. The
    // signature shows it as an int.
    cls.def("selectPort", py::opWith<Truncated>(&RISController::selectPort), "module_number"_a.none(),
            nb::sig("def selectPort(self, module_number: int) -> orvanta.VYXUtils.RetType"),
            "Selects the port of one module for the commands that follow.")
        .def("getPort", py::op(&RISController::getPort), "The selected port: RetData is its number as text.")
        .def("applyMemoryPatternToAnt", load, "index"_a.none(), "module_number"_a.none() = nb::none(),
             "Loads the pattern stored at a memory index (0 to 32767) onto the antenna, of one module when given.")
        .def("LoadPatternFromMemory", load, "index"_a.none(), "module_number"_a.none() = nb::none(),
             "The same as applyMemoryPatternToAnt.")
        .def("getLoadedId", py::op(&RISController::getLoadedId),
             "The memory index of the pattern loaded: RetData is its number as text.")
        .def("clearMemoryPatterns", py::opWith<OptionalModule>(&RISController::clearMemoryPatterns),
             "module_number"_a.none() = nb::none(), "Erases every pattern stored in memory.")
        .def("setMemoryPatterns",
             [](RISController& d, nb::handle patternDict, Truth override, OptionalModule module) {
                 // The dict check comes before the device call, so a non-dict raises TypeError
                 // without locking the device. A module of None leaves m empty, while 0 passes
                 // through as 0.
                 Value patterns = dictArg(patternDict, "pattern_dict");
                 std::optional<std::int64_t> m;
                 if (module) m = module->value;
                 py::DeviceCall call(d);
                 return d.setMemoryPatterns(patterns, override, m);
             },
             "pattern_dict"_a.none(), "override"_a.none() = true, "module_number"_a.none() = nb::none(),
             nb::sig("def setMemoryPatterns(self, pattern_dict: dict[str, str], override: bool = True, "
                     "module_number: int | None = None) -> orvanta.VYXUtils.RetType"),
             "Stores patterns in memory: pattern_dict maps a memory index (as text) to a pattern in hexadecimal text.")
        .def("getMemoryPatterns",
             [](RISController& d, nb::handle indexs, OptionalModule module) {
                 // Numbers become memory indexes, and those past 64 bits keep their digits. Any
                 // other item is passed on as it is, for getMemoryPatterns to refuse.
                 Value list = indexListArg(indexs);
                 std::optional<std::int64_t> m;
                 if (module) m = module->value;
                 py::DeviceCall call(d);
                 return d.getMemoryPatterns(list, m);
             },
             "indexs"_a.none() = firstIndex, "module_number"_a.none() = nb::none(),
             nb::sig("def getMemoryPatterns(self, indexs: list[int] = [0], module_number: int | None = None) -> "
                     "orvanta.VYXUtils.RetType"),
             "Reads stored patterns: RetData maps each memory index (as text) to its pattern in hexadecimal text.")
        .def("getMemoryPointer", py::opWith<OptionalModule>(&RISController::getMemoryPointer),
             "module_number"_a.none() = nb::none(), "The memory pointer: RetData is its value as text.")
        .def("setMemoryPointer", py::opWith<MemoryIndex, OptionalModule>(&RISController::setMemoryPointer),
             "index"_a.none(), "module_number"_a.none() = nb::none(), "Sets the memory pointer to an index.");
}

}  // namespace orvanta::py::ris
