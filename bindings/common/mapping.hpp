// The mapping protocol of a bound C++ table, so that Python reads and edits
// it as the dict it stands for (`d[k]`, `in`, `len`, iteration, keys,
// values, items, get, pop, update, clear, copy, equality with a dict).
//
// `Mapping` names the table and says how to reach it:
//   using Table = ...;                      // with find(k) -> const Entry*, set(k, e),
//                                           // erase(k) -> bool, contains(k), size(),
//                                           // keys() -> std::vector<std::string>, clear()
//   static constexpr const char* keyName;  // what a key is, in a refusal of one
//   static auto hold(const Table&);         // held around every access of the table
//   static <nb type> toPython(const Entry&);
//   static Entry fromPython(nb::handle);    // may raise; called before the table is held
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checked_cast.hpp"
#include "value_caster.hpp"

namespace orvanta::py {

namespace nb = nanobind;

template <class Mapping>
struct MappingOf {
    using Table = typename Mapping::Table;

    // The table as a dict, read while it is held.
    static nb::dict copy(const Table& t) {
        auto held = Mapping::hold(t);
        nb::dict d;
        for (const auto& k : t.keys()) d[nb::str(k.c_str(), k.size())] = Mapping::toPython(*t.find(k));
        return d;
    }

    static nb::object get(const Table& t, std::string_view k, nb::object missing) {
        auto held = Mapping::hold(t);
        const auto* e = t.find(k);
        return e ? nb::object(Mapping::toPython(*e)) : missing;
    }

    // t[k], which leaves the table; `missing` when t holds no k, or a
    // KeyError when no `missing` is given.
    static nb::object pop(Table& t, std::string_view k, nb::object missing) {
        auto held = Mapping::hold(t);
        const auto* e = t.find(k);
        if (!e) {
            if (!missing.is_valid()) throw nb::key_error(std::string(k).c_str());
            return missing;
        }
        nb::object out = Mapping::toPython(*e);
        t.erase(k);
        return out;
    }
};

template <class Mapping>
nb::class_<typename Mapping::Table>& defMapping(nb::class_<typename Mapping::Table>& cls) {
    using namespace nb::literals;
    using Table = typename Mapping::Table;
    using Of = MappingOf<Mapping>;
    cls.def("__getitem__",
            [](const Table& t, std::string_view k) {
                auto held = Mapping::hold(t);
                const auto* e = t.find(k);
                if (!e) throw nb::key_error(std::string(k).c_str());
                return Mapping::toPython(*e);
            })
        .def("__setitem__",
             [](Table& t, std::string k, nb::handle v) {
                 auto e = Mapping::fromPython(v);
                 auto held = Mapping::hold(t);
                 t.set(std::move(k), std::move(e));
             })
        .def("__delitem__",
             [](Table& t, std::string_view k) {
                 bool erased;
                 {
                     auto held = Mapping::hold(t);
                     erased = t.erase(k);
                 }
                 if (!erased) throw nb::key_error(std::string(k).c_str());
             })
        .def("__contains__",
             [](const Table& t, nb::handle k) {
                 if (!nb::isinstance<nb::str>(k)) return false;
                 // Text with no UTF-8 form names no key.
                 Py_ssize_t size = 0;
                 const char* data = PyUnicode_AsUTF8AndSize(k.ptr(), &size);
                 if (!data) {
                     PyErr_Clear();
                     return false;
                 }
                 auto held = Mapping::hold(t);
                 return t.contains(std::string_view(data, static_cast<std::size_t>(size)));
             })
        .def("__len__",
             [](const Table& t) {
                 auto held = Mapping::hold(t);
                 return t.size();
             })
        .def("__iter__",
             [](const Table& t) {
                 std::vector<std::string> keys;
                 {
                     auto held = Mapping::hold(t);
                     keys = t.keys();
                 }
                 return nb::iter(nb::cast(std::move(keys)));
             })
        .def("keys",
             [](const Table& t) {
                 auto held = Mapping::hold(t);
                 return t.keys();
             })
        .def("values",
             [](const Table& t) {
                 auto held = Mapping::hold(t);
                 nb::list out;
                 for (const auto& k : t.keys()) out.append(Mapping::toPython(*t.find(k)));
                 return out;
             })
        .def("items", [](const Table& t) { return Of::copy(t).attr("items")(); })
        .def("get", &Of::get, "key"_a, "default"_a = nb::none())
        .def("pop", [](Table& t, std::string_view k) { return Of::pop(t, k, nb::object()); }, "key"_a)
        .def("pop", &Of::pop, "key"_a, "default"_a.none())
        .def("update",
             [](Table& t, nb::dict d) {
                 std::vector<std::pair<std::string, decltype(Mapping::fromPython(nb::handle()))>> entries;
                 for (nb::handle item : itemsOf(d))
                     entries.emplace_back(castAs<std::string>(item[0], Mapping::keyName, "str"),
                                          Mapping::fromPython(item[1]));
                 auto held = Mapping::hold(t);
                 for (auto& [k, e] : entries) t.set(std::move(k), std::move(e));
             })
        .def("clear",
             [](Table& t) {
                 auto held = Mapping::hold(t);
                 t.clear();
             })
        .def("copy", &Of::copy)
        .def("__eq__",
             [](const Table& t, nb::handle o) -> nb::object {
                 if (nb::isinstance<Table>(o)) return nb::bool_(Of::copy(t).equal(Of::copy(nb::cast<const Table&>(o))));
                 if (nb::isinstance<nb::dict>(o)) return nb::bool_(Of::copy(t).equal(o));
                 return nb::borrow(Py_NotImplemented);
             })
        .def("__repr__", [](const Table& t) { return nb::repr(Of::copy(t)); });
    cls.attr("__hash__") = nb::none();
    return cls;
}

}  // namespace orvanta::py
