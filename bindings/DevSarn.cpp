// orvanta.vyxdev.DevSarn: the Sarn model and its band variants.
#include <nanobind/nanobind.h>

#include "common/module.hpp"
#include "lumo/model_binding.hpp"

namespace nb = nanobind;
using namespace orvanta;
using namespace orvanta::lumo;
namespace pl = orvanta::py::lumo;

NB_MODULE(DevSarn, m) {
    py::setUpModule();
    m.doc() = "The Sarn beamformers of the 26, 28 and 39 GHz bands: the Lumo operations on four boards.";
    // Imports the module that holds Lumo first, because nanobind needs the base class registered
    // before Sarn can name it as base.
    nb::module_ lumo = pl::importModelBases();
    m.attr("VYXDevType") = nb::module_::import_("orvanta.vyxdev.device").attr("VYXDevType");
    m.attr("Lumo") = lumo.attr("Lumo");

    // The second template argument is the base: Sarn derives from Lumo and the band variants from
    // Sarn, so Sarn is bound before them.
    pl::bindModel<Sarn, Lumo>(m, "Sarn", "The Sarn beamformer: four boards of one IC with four channels, on one chain.");
    pl::bindModel<Sarn26A, Sarn>(m, "Sarn26A", "The Sarn of the 26 GHz band.");
    pl::bindModel<Sarn28A, Sarn>(m, "Sarn28A", "The Sarn of the 28 GHz band.");
    pl::bindModel<Sarn39A, Sarn>(m, "Sarn39A", "The Sarn of the 39 GHz band.");
}
