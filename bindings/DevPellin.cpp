// orvanta.vyxdev.DevPellin: the Pellin model and its band variants, and
// disable_methods, the class decorator that switches named operations off.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/checked_cast.hpp"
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

// What a class keeps under a switched-off operation's name: callable like
// the operation it replaces (bound to the object it is reached through) and
// answering that the class does not support it.
struct DisabledMethod {
    std::string name;
    std::string className;
};

nb::object disabledMethod(const std::string& name, const std::string& className) {
    nb::object stub = nb::cast(DisabledMethod{name, className});
    stub.attr("__name__") = name;
    stub.attr("__qualname__") = className + "." + name;
    stub.attr("__doc__") = "Not supported in " + className;
    return stub;
}

// Replaces each named operation on `cls` alone: its base classes and their
// other subclasses keep theirs.
nb::object decorate(nb::handle cls, nb::handle names) {
    if (!PyType_Check(cls.ptr())) throw nb::type_error("cls must be a class");
    const std::string className = nb::cast<std::string>(cls.attr("__name__"));
    for (nb::handle name : names) {
        if (!PyUnicode_Check(name.ptr()))
            throw nb::type_error(("attribute name must be string, not '" +
                                  nb::cast<std::string>(name.type().attr("__name__")) + "'")
                                     .c_str());
        nb::setattr(cls, name, disabledMethod(nb::cast<std::string>(name), className));
    }
    return nb::borrow(cls);
}

nb::object disabledNames() { return nb::module_::import_("orvanta.vyxdev.DevPellin").attr("PELLIN_DISABLED_METHODS"); }

}  // namespace

NB_MODULE(DevPellin, m) {
    py::setUpModule();
    nb::module_ lumo = pl::importModelBases();
    m.attr("RetType") = nb::module_::import_("orvanta.VYXUtils").attr("RetType");
    m.attr("RetCode") = nb::module_::import_("orvanta.VYXPublic").attr("RetCode");
    m.attr("VYXDevType") = nb::module_::import_("orvanta.vyxdev.device").attr("VYXDevType");
    m.attr("Lumo") = lumo.attr("Lumo");
    m.attr("TCField") = lumo.attr("TCField");

    nb::class_<DisabledMethod>(m, "_DisabledMethod", nb::dynamic_attr(), "An operation switched off on a class.")
        .def("__call__",
             [](const DisabledMethod& s, nb::args args, nb::kwargs) {
                 if (args.size() == 0)
                     throw nb::type_error("disabled_method() missing 1 required positional argument: 'self'");
                 return disabledOperation(s.name, s.className);
             })
        .def("__get__",
             [](nb::handle self, nb::handle obj, nb::handle) -> nb::object {
                 if (obj.is_none()) return nb::borrow(self);
                 return nb::module_::import_("types").attr("MethodType")(self, obj);
             },
             "obj"_a.none(), "objtype"_a.none() = nb::none());

    m.def(
        "disable_methods",
        [](nb::args names, nb::kwargs kwargs) -> nb::object {
            if (kwargs.size() > 0) {
                nb::handle key = (*kwargs.begin()).first;
                throw nb::type_error(("disable_methods() got an unexpected keyword argument '" +
                                      nb::cast<std::string>(nb::str(key)) + "'")
                                         .c_str());
            }
            nb::tuple kept = names;
            return nb::cpp_function([kept](nb::handle cls) { return decorate(cls, kept); }, nb::name("class_decorator"),
                                    "cls"_a);
        },
        nb::sig("def disable_methods(*method_names: str) -> typing.Callable[[type], type]"),
        "The class decorator that switches the named operations off: each answers ERROR_NOT_SUPPORT.");

    nb::list none;
    for (const std::string& n : pellinDisabledMethods()) none.append(n);
    m.attr("PELLIN_DISABLED_METHODS") = none;

    auto pellin = pl::bindModel<Pellin, Lumo>(m, "Pellin", "The Pellin beamformer: one bare board of one IC with four channels.");
    pellin
        .def("setTCConfig",
             [](Pellin& d, nb::handle config, nb::handle board) {
                 if (!PyList_Check(config.ptr())) throw nb::type_error("config must be a list");
                 if (!PyLong_Check(board.ptr())) throw nb::type_error("board must be an integer");
                 Value c = py::toValue(config);
                 const std::int64_t b = py::castAs<std::int64_t>(board, "board", "an integer");
                 py::DeviceCall call(d);
                 return d.setTCConfig(c, b);
             },
             nb::sig("def setTCConfig(self, config: list[int], board: int = 1) -> orvanta.VYXUtils.RetType"),
             "config"_a, "board"_a = 1)
        .def_static("get_disabled_methods", []() { return disabledNames(); },
                    nb::sig("def get_disabled_methods() -> list[str]"))
        .def_static("is_method_disabled", [](nb::handle name) {
            if (!PyUnicode_Check(name.ptr())) throw nb::type_error("method_name must be a str");
            return nb::cast<bool>(disabledNames().attr("__contains__")(name));
        }, nb::sig("def is_method_disabled(method_name: str) -> bool"), "method_name"_a);
    decorate(pellin, none);

    pl::bindModel<Pellin28A, Pellin>(m, "Pellin28A", "The Pellin of the 28 GHz band.");
    pl::bindModel<Pellin26A, Pellin>(m, "Pellin26A", "The Pellin of the 26 GHz band.");
    pl::bindModel<Pellin39A, Pellin>(m, "Pellin39A", "The Pellin of the 39 GHz band.");
}
