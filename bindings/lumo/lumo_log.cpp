// Lumo: device log export.
#include "common/args.hpp"
#include "lumo/lumo_binding.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

// Adds exportDevLog. export_folder defaults to ".", the current directory, and reaches
// exportDevLog as a Path.
void bindLumoLog(LumoClass& cls) {
    cls.def("exportDevLog", opWith<Path>(&Lumo::exportDevLog), "export_folder"_a = ".",
            "Writes the device's log into export_folder; ERROR_EXPORT_LOG when that fails.");
}

}  // namespace orvanta::py::lumo
