// orvanta.vyxdev.DevPellin: the Pellin model and its band variants, and
// disable_methods, the class decorator that switches named operations off.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/checked_cast.hpp"
#include "common/disable_methods.hpp"
#include "common/args.hpp"
#include "common/module.hpp"
#include "common/value_caster.hpp"
#include "lumo/model_binding.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using namespace orvanta::lumo;
namespace pl = orvanta::py::lumo;

namespace {

// Looks the list up through the imported module on every call. The static queries below therefore
// report whatever PELLIN_DISABLED_METHODS holds at that moment, including a list that was replaced
// after import.
nb::object disabledNames() { return nb::module_::import_("orvanta.vyxdev.DevPellin").attr("PELLIN_DISABLED_METHODS"); }

}  // namespace

NB_MODULE(DevPellin, m) {
    py::setUpModule();
    m.doc() = "The Pellin beamformers (bare boards of the 26, 28 and 39 GHz bands): the Lumo operations and "
              "setTCConfig.";
    nb::module_ lumo = pl::importModelBases();
    m.attr("RetType") = nb::module_::import_("orvanta.VYXUtils").attr("RetType");
    m.attr("RetCode") = nb::module_::import_("orvanta.VYXPublic").attr("RetCode");
    m.attr("VYXDevType") = nb::module_::import_("orvanta.vyxdev.device").attr("VYXDevType");
    m.attr("Lumo") = lumo.attr("Lumo");
    m.attr("TCField") = lumo.attr("TCField");

    // Registers the disable_methods decorator on the module and passes disabledOperation to it.
    py::bindDisableMethods(m, &disabledOperation);

    nb::list none;
    // The names come from pellinDisabledMethods(). This same list object is stored as the module
    // attribute and handed to disableMethods below.
    for (const std::string& n : pellinDisabledMethods()) none.append(n);
    m.attr("PELLIN_DISABLED_METHODS") = none;

    auto pellin = pl::bindModel<Pellin, Lumo>(m, "Pellin", "The Pellin beamformer: one bare board of one IC with four channels.");
    pellin
        .def("setTCConfig",
             [](Pellin& d, nb::handle config, nb::handle board) {
                 // The type checks are strict. A tuple is refused for config, and for board only
                 // int and its subclasses pass, so True is accepted as board 1 while 1.0 is
                 // refused.
                 if (!PyList_Check(config.ptr())) throw nb::type_error("config must be a list");
                 if (!PyLong_Check(board.ptr())) throw nb::type_error("board must be an integer");
                 // Both arguments are converted before the DeviceCall object is created, so a
                 // conversion error is raised before the device call's scope begins.
                 Value c = py::toValue(config);
                 const std::int64_t b = py::castAs<std::int64_t>(board, "board", "an integer");
                 py::DeviceCall call(d);
                 return d.setTCConfig(c, b);
             },
             nb::sig("def setTCConfig(self, config: list[int], board: int = 1) -> orvanta.VYXUtils.RetType"),
             "config"_a, "board"_a = 1,
             "Sets the four temperature-compensation values (TXC, TXQ, RXC, RXQ) of one board by hand and sends them.")
        .def_static("get_disabled_methods", []() { return disabledNames(); },
                    nb::sig("def get_disabled_methods() -> list[str]"),
                    "The names of the operations this class turns off (none): the list itself, not a RetType, also "
                    "through the service.")
        .def_static("is_method_disabled", [](nb::handle name) {
            if (!PyUnicode_Check(name.ptr())) throw nb::type_error("method_name must be a str");
            // Membership goes through the list's own __contains__, so names are compared by string
            // equality. The str check above keeps other types from reaching it.
            return nb::cast<bool>(disabledNames().attr("__contains__")(name));
        }, nb::sig("def is_method_disabled(method_name: str) -> bool"), "method_name"_a,
           "Whether this class turns the operation of that name off: a bool, not a RetType, also through the "
           "service.");
    // Uses the same list object the module exposes, so the class and PELLIN_DISABLED_METHODS start
    // from one set of names.
    py::disableMethods(pellin, none, &disabledOperation);

    // Each band variant names Pellin as its base, so it inherits setTCConfig and the two static
    // queries.
    pl::bindModel<Pellin28A, Pellin>(m, "Pellin28A", "The Pellin of the 28 GHz band.");
    pl::bindModel<Pellin26A, Pellin>(m, "Pellin26A", "The Pellin of the 26 GHz band.");
    pl::bindModel<Pellin39A, Pellin>(m, "Pellin39A", "The Pellin of the 39 GHz band.");
}
