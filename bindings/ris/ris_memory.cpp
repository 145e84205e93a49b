// Module ports, loaded patterns and the pattern memory.
#include <nanobind/stl/optional.h>

#include "ris/ris_binding.hpp"

namespace orvanta::py::ris {

using namespace nb::literals;

void bindRisMemory(RisClass& cls) {
    using py::Truncated;
    using py::Truth;
    using orvanta::ris::MemoryIndex;
    nb::list firstIndex;  // the default of getMemoryPatterns: one list, made once
    firstIndex.append(0);
    const auto load = py::opWith<MemoryIndex, OptionalModule>(&RISController::applyMemoryPatternToAnt);
    cls.def("selectPort", py::opWith<Truncated>(&RISController::selectPort), "module_number"_a.none())
        .def("getPort", py::op(&RISController::getPort))
        .def("applyMemoryPatternToAnt", load, "index"_a.none(), "module_number"_a.none() = nb::none())
        .def("LoadPatternFromMemory", load, "index"_a.none(), "module_number"_a.none() = nb::none())
        .def("getLoadedId", py::op(&RISController::getLoadedId))
        .def("clearMemoryPatterns", py::opWith<OptionalModule>(&RISController::clearMemoryPatterns),
             "module_number"_a.none() = nb::none())
        .def("setMemoryPatterns",
             [](RISController& d, nb::handle patternDict, Truth override, OptionalModule module) {
                 Value patterns = dictArg(patternDict, "pattern_dict");
                 std::optional<std::int64_t> m;
                 if (module) m = module->value;
                 py::DeviceCall call(d);
                 return d.setMemoryPatterns(patterns, override, m);
             },
             "pattern_dict"_a.none(), "override"_a.none() = true, "module_number"_a.none() = nb::none())
        .def("getMemoryPatterns",
             [](RISController& d, nb::handle indexs, OptionalModule module) {
                 Value list = indexListArg(indexs);
                 std::optional<std::int64_t> m;
                 if (module) m = module->value;
                 py::DeviceCall call(d);
                 return d.getMemoryPatterns(list, m);
             },
             "indexs"_a.none() = firstIndex, "module_number"_a.none() = nb::none())
        .def("getMemoryPointer", py::opWith<OptionalModule>(&RISController::getMemoryPointer),
             "module_number"_a.none() = nb::none())
        .def("setMemoryPointer", py::opWith<MemoryIndex, OptionalModule>(&RISController::setMemoryPointer),
             "index"_a.none(), "module_number"_a.none() = nb::none());
}

}  // namespace orvanta::py::ris
