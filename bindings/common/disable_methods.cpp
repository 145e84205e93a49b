/*
 * Replaces named operations of a class with stubs that answer through the caller's
 * `DisabledAnswer`. `disable_methods(*names)` keeps the names and returns a class decorator;
 * applied to a class, it sets each name to a `_DisabledMethod` holding that name, the class's
 * `__name__` and the answer. The stub type is bound once per process and shared by every module
 * that binds this.
 */
#include "common/disable_methods.hpp"

#include <nanobind/stl/string.h>

#include <string>

#include "common/method_descriptor.hpp"

namespace orvanta::py {

using namespace nb::literals;

// Named, not anonymous: a type every module shares by its name.
namespace disabled {

// What a class keeps under a switched-off operation's name: callable like
// the operation it replaces (bound to the object it is reached through) and
// answering that the class does not support it.
struct DisabledMethod {
    std::string name;
    std::string className;
    DisabledAnswer answer = nullptr;
};

nb::object disabledMethod(const std::string& name, const std::string& className, DisabledAnswer answer) {
    // `nb::cast` needs `_DisabledMethod` bound by `bindDisableMethods` first; `dynamic_attr` is
    // what lets the three attributes below be set on the instance.
    nb::object stub = nb::cast(DisabledMethod{name, className, answer});
    stub.attr("__name__") = name;
    stub.attr("__qualname__") = className + "." + name;
    stub.attr("__doc__") = "Not supported in " + className;
    return stub;
}

}  // namespace disabled

using disabled::DisabledMethod;

nb::object disableMethods(nb::handle cls, nb::handle names, DisabledAnswer answer) {
    // Checked before `__name__` is read, so a non-class gets this message.
    if (!PyType_Check(cls.ptr())) throw nb::type_error("cls must be a class");
    const std::string className = nb::cast<std::string>(cls.attr("__name__"));
    for (nb::handle name : names) {
        // Each name is checked when it is reached, so names before a non-str one are already
        // replaced when the TypeError is raised.
        if (!PyUnicode_Check(name.ptr()))
            throw nb::type_error(("attribute name must be string, not '" +
                                  nb::cast<std::string>(name.type().attr("__name__")) + "'")
                                     .c_str());
        nb::setattr(cls, name, disabled::disabledMethod(nb::cast<std::string>(name), className, answer));
    }
    // Handing the class back is what lets this serve as a decorator.
    return nb::borrow(cls);
}

void bindDisableMethods(nb::module_& m, DisabledAnswer answer) {
    // A module loaded later finds the type already bound and only exposes it under its own name.
    if (nb::handle known = nb::type<DisabledMethod>(); known.is_valid()) {
        m.attr("_DisabledMethod") = known;
    } else {
        nb::class_<DisabledMethod> cls(m, "_DisabledMethod", nb::dynamic_attr(), "An operation switched off on a class.");
        cls.def("__call__", [](const DisabledMethod& s, nb::args args, nb::kwargs) {
            // `args[0]` is the object the stub is reached through; any further arguments and
            // keywords are ignored, and `answer` sees only the two names.
            if (args.size() == 0)
                throw nb::type_error("disabled_method() missing 1 required positional argument: 'self'");
            return s.answer(s.name, s.className);
        });
        asMethodDescriptor(cls);
    }

    m.def(
        "disable_methods",
        [answer](nb::args names, nb::kwargs kwargs) -> nb::object {
            // Only the first unexpected keyword is named, as Python's own message names one.
            if (kwargs.size() > 0) {
                nb::handle key = (*kwargs.begin()).first;
                throw nb::type_error(("disable_methods() got an unexpected keyword argument '" +
                                      nb::cast<std::string>(nb::str(key)) + "'")
                                         .c_str());
            }
            // The tuple is captured by value, so the returned decorator can be applied to any
            // number of classes.
            nb::tuple kept = names;
            return nb::cpp_function([kept, answer](nb::handle cls) { return disableMethods(cls, kept, answer); },
                                    nb::name("class_decorator"), "cls"_a);
        },
        nb::sig("def disable_methods(*method_names: str) -> typing.Callable[[type], type]"),
        "The class decorator that switches the named operations off: each answers ERROR_NOT_SUPPORT.");
}

}  // namespace orvanta::py
