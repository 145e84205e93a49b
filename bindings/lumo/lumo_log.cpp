// Lumo: device log export.
#include "common/args.hpp"
#include "lumo/lumo_binding.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

void bindLumoLog(LumoClass& cls) {
    cls.def("exportDevLog", opWith<Path>(&Lumo::exportDevLog), "export_folder"_a = ".");
}

}  // namespace orvanta::py::lumo
