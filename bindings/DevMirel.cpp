// orvanta.vyxdev.DevMirel: the Mirel model and its band variants.
#include <nanobind/nanobind.h>

#include "common/module.hpp"
#include "lumo/model_binding.hpp"

namespace nb = nanobind;
using namespace orvanta;
using namespace orvanta::lumo;
namespace pl = orvanta::py::lumo;

NB_MODULE(DevMirel, m) {
    py::setUpModule();
    m.doc() = "The Mirel beamformers of the 26, 28 and 39 GHz bands: the Lumo operations on one board.";
    // Imports the module that holds Lumo first, because nanobind needs a base class registered
    // before a class naming it as base can be bound.
    nb::module_ lumo = pl::importModelBases();
    m.attr("VYXDevType") = nb::module_::import_("orvanta.vyxdev.device").attr("VYXDevType");
    m.attr("Lumo") = lumo.attr("Lumo");

    // The second template argument is the base: Mirel derives from Lumo and each band variant from
    // Mirel, so Mirel is bound first.
    pl::bindModel<Mirel, Lumo>(m, "Mirel", "The Mirel beamformer: one board of one IC with four channels.");
    pl::bindModel<Mirel28A, Mirel>(m, "Mirel28A", "The Mirel of the 28 GHz band.");
    pl::bindModel<Mirel26A, Mirel>(m, "Mirel26A", "The Mirel of the 26 GHz band.");
    pl::bindModel<Mirel39A, Mirel>(m, "Mirel39A", "The Mirel of the 39 GHz band.");
}
