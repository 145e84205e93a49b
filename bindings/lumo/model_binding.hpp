// The Lumo models (orvanta.vyxdev.DevPellin, DevMirel, DevSarn): each class
// is a Lumo built from the Lumo's arguments; everything else it has is
// inherited or bound by its own module.
#pragma once

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/creation_args.hpp"
#include "common/enums.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/lumo/models.hpp"

namespace orvanta::py::lumo {

template <class T, class Base>
using ModelClass = nb::class_<T, Base, PyLumoOf<T>>;

// Imports what a model module builds on (its base classes are registered
// there) and returns the Lumo module.
inline nb::module_ importModelBases() {
    nb::module_::import_("orvanta.vyxdev.device");
    return nb::module_::import_("orvanta.vyxdev.DevLumo");
}

template <class T, class Base>
ModelClass<T, Base> bindModel(nb::module_& m, const char* name, const char* doc) {
    using namespace nb::literals;
    namespace pd = ::orvanta::py::device;
    ModelClass<T, Base> cls(m, name, nb::dynamic_attr(), doc);
    cls.def("__init__",
            [](nb::pointer_and_handle<T> v, std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<Object> connection, DevInterface devinterface) {
                pd::constructDevice<T, PyLumoOf<T>>(v, std::move(sn), std::move(address), devtype,
                                                    pd::connectionArg(connection), devinterface);
            },
            ORVANTA_CREATION_ARGS_WITH_INTERFACE)
        .def("__setstate__", [](nb::pointer_and_handle<T> v, nb::dict state) {
            pd::restoreDevice<T, PyLumoOf<T>>(v, state);
        });
    return cls;
}

}  // namespace orvanta::py::lumo
