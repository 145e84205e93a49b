#include "plain_bases.hpp"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvanta::py {

namespace {

// nanobind's functions and methods have no dictionary of their own and
// nothing in their types marks them, so none is abstract; asking each would
// make and drop an AttributeError.
bool isBoundFunction(nb::handle value) {
    static PyTypeObject* const function = Py_TYPE(nb::cpp_function([] {}).ptr());
    static PyTypeObject* const method = Py_TYPE(nb::cpp_function([](nb::handle) {}, nb::is_method()).ptr());
    return Py_TYPE(value.ptr()) == function || Py_TYPE(value.ptr()) == method;
}

bool isAbstract(nb::handle value) {
    if (isBoundFunction(value)) return false;
    nb::object flag = nb::getattr(value, "__isabstractmethod__", nb::none());
    return !flag.is_none() && PyObject_IsTrue(flag.ptr()) == 1;
}

bool contains(nb::handle container, nb::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// What the host's abstract classes do when a class is made: an operation a
// base leaves abstract stays so unless a class on the way implements it,
// and the class's own entries marked abstract join them. The bound types'
// functions take no marks, so an operation is abstract by where it is
// defined: in a class that lists it as abstract.
void updateAbstract(nb::handle cls) {
    nb::set names;
    nb::tuple mro = nb::borrow<nb::tuple>(cls.attr("__mro__"));
    for (nb::handle base : nb::borrow<nb::tuple>(cls.attr("__bases__"))) {
        for (nb::handle name : nb::getattr(base, "__abstractmethods__", nb::tuple())) {
            for (nb::handle owner : mro) {
                nb::object own = owner.attr("__dict__");
                if (!contains(own, name)) continue;
                if (isAbstract(own[name]) ||
                    (!owner.is(cls) && contains(nb::getattr(owner, "__abstractmethods__", nb::tuple()), name)))
                    names.add(name);
                break;
            }
        }
    }
    for (nb::handle item : cls.attr("__dict__").attr("items")())
        if (isAbstract(item[1])) names.add(item[0]);
    nb::setattr(cls, "__abstractmethods__", nb::frozenset(names));
}

}  // namespace

nb::object plainAbstractBase(nb::handle module, const char* name, const char* doc, nb::dict ns,
                             std::initializer_list<const char*> abstract) {
    nb::handle type(reinterpret_cast<PyObject*>(&PyType_Type));
    nb::handle classmethod(reinterpret_cast<PyObject*>(&PyClassMethod_Type));
    ns["__module__"] = module.attr("__name__");
    ns["__qualname__"] = name;
    if (doc) ns["__doc__"] = doc;
    ns["__slots__"] = nb::tuple();
    ns["__init_subclass__"] = classmethod(nb::cpp_function([](nb::handle cls, nb::kwargs) { updateAbstract(cls); }));
    nb::object cls = type(name, nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type))), ns);
    nb::set names;
    for (const char* a : abstract) names.add(nb::str(a));
    nb::setattr(cls, "__abstractmethods__", nb::frozenset(names));
    return cls;
}

void addPlainBases(nb::handle type, std::initializer_list<nb::handle> bases) {
    nb::list now;
    nb::handle object(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    // `object` closes every order: it cannot stand before the added classes.
    for (nb::handle b : nb::borrow<nb::tuple>(type.attr("__bases__")))
        if (!b.is(object)) now.append(b);
    for (nb::handle b : bases) now.append(b);
    nb::setattr(type, "__bases__", nb::tuple(now));
    updateAbstract(type);
}

void refuseAbstract(nb::handle type) {
    if (!PyType_HasFeature(reinterpret_cast<PyTypeObject*>(type.ptr()), Py_TPFLAGS_IS_ABSTRACT)) return;
    std::vector<std::string> names;
    for (nb::handle n : nb::getattr(type, "__abstractmethods__", nb::tuple())) names.push_back(nb::cast<std::string>(n));
    std::sort(names.begin(), names.end());
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    std::string msg = "Can't instantiate abstract class " + nb::cast<std::string>(type.attr("__name__")) +
                      " with abstract method" + (names.size() == 1 ? " " : "s ") + list;
    throw nb::type_error(msg.c_str());
}

}  // namespace orvanta::py
