// A bound class whose objects stand in a class's namespace in place of a
// function (a guard around an operation, a switched-off operation) and so
// must bind to the object they are reached through, as a function does.
#pragma once

#include <nanobind/nanobind.h>

namespace orvanta::py {

namespace nb = nanobind;

// Adds __get__: through the class the object itself, through an instance a
// method bound to that instance.
template <class T, class... Extra>
nb::class_<T, Extra...>& asMethodDescriptor(nb::class_<T, Extra...>& cls) {
    using namespace nb::literals;
    cls.def(
        "__get__",
        [](nb::handle self, nb::handle obj, nb::handle) -> nb::object {
            if (obj.is_none()) return nb::borrow(self);
            return nb::module_::import_("types").attr("MethodType")(self, obj);
        },
        "obj"_a.none(), "objtype"_a.none() = nb::none());
    return cls;
}

}  // namespace orvanta::py
