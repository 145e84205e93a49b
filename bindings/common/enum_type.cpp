// Registration mirrors nanobind's enum_create (src/nb_enum.cpp of the
// nanobind this package pins): the same type record, maps and capsule, so
// nanobind's casts, enum_append and stub generation treat the class as one it
// made. Only the class itself is made differently.
#include "common/enum_type.hpp"

// nanobind's internal records (the type maps and the enumeration record).
#include "nb_internals.h"
#include "nb_ft.h"

#include <cstring>
#include <string_view>

namespace nanobind::detail {

// The key hash of nanobind's enumeration maps, as nb_enum.cpp declares it:
// the maps made here are the same type as the ones nanobind reads.
struct int64_hash {
    size_t operator()(const int64_t value) const { return (size_t) fmix64((uint64_t) value); }
};

}  // namespace nanobind::detail

namespace orvanta::py {

namespace {

namespace nbd = nb::detail;
using enum_map = tsl::robin_map<int64_t, int64_t, nbd::int64_hash>;

// What a class of one kind is made from.
struct Template {
    PyObject* dict = nullptr;   // the first class's dictionary as it was made, before any member
    PyObject* bases = nullptr;  // its bases
    PyTypeObject* meta = nullptr;
};

constexpr std::uint32_t kKindFlags = (std::uint32_t)nbd::enum_flags::is_arithmetic | (std::uint32_t)nbd::enum_flags::is_flag;

Template& templateOf(std::uint32_t flags) {
    static Template templates[4];
    const std::uint32_t kind = flags & kKindFlags;
    const bool arithmetic = kind & (std::uint32_t)nbd::enum_flags::is_arithmetic;
    const bool flag = kind & (std::uint32_t)nbd::enum_flags::is_flag;
    return templates[(arithmetic ? 1 : 0) + (flag ? 2 : 0)];
}

// Entries each class has of its own; the rest is shared with the template.
bool isOwnEntry(std::string_view key) {
    return key == "__module__" || key == "__doc__" || key == "__nb_enum__" || key == "_member_names_" ||
           key == "_member_map_" || key == "_value2member_map_" || key == "_unhashable_values_";
}

nb::object ownEntry(std::string_view key, nb::handle module, const char* doc) {
    if (key == "__module__") return nb::borrow(module);
    if (key == "__doc__") return doc ? nb::object(nb::str(doc)) : nb::object(nb::none());
    if (key == "_member_names_" || key == "_unhashable_values_") return nb::list();
    return nb::dict();  // _member_map_, _value2member_map_
}

void keepTemplate(Template& t, PyObject* cls) {
    // Right after nanobind made it: no member, nothing of ours yet.
    PyObject* dict = PyDict_Copy(((PyTypeObject*)cls)->tp_dict);
    if (!dict) throw nb::python_error();
    t.dict = dict;
    t.bases = Py_NewRef(((PyTypeObject*)cls)->tp_bases);
    t.meta = (PyTypeObject*)Py_NewRef((PyObject*)Py_TYPE(cls));
}

// Sets a class attribute as type.__setattr__ does (the metaclass's own
// __setattr__ only guards members, which these are not).
void setClassAttr(nb::handle cls, const char* name, nb::handle value) {
    nb::str key(name);
    if (PyType_Type.tp_setattro(cls.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
}

nb::object made(const nbd::enum_data_init& ed, const Template& t, nb::handle module) {
    nb::dict ns;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(t.dict, &pos, &key, &value)) {
        Py_ssize_t size = 0;
        const char* k = PyUnicode_AsUTF8AndSize(key, &size);
        if (!k) throw nb::python_error();
        std::string_view name(k, static_cast<std::size_t>(size));
        if (name == "__nb_enum__") continue;  // set once the class is registered, as nanobind does
        if (isOwnEntry(name))
            ns[key] = ownEntry(name, module, ed.docstr);
        else
            ns[key] = nb::borrow(value);
    }
    ns["__qualname__"] = nb::str(ed.name);
    nb::object args = nb::make_tuple(nb::str(ed.name), nb::borrow(t.bases), ns);
    nb::object cls = nb::steal(PyType_Type.tp_new(t.meta, args.ptr(), nullptr));
    if (!cls.is_valid()) throw nb::python_error();
    // The type constructor wraps a plain __new__ as a static method; the
    // functional API sets it afterwards, where it stays the plain function.
    PyObject* plainNew = PyDict_GetItemString(t.dict, "__new__");
    if (plainNew) setClassAttr(cls, "__new__", plainNew);
    return cls;
}

void registerMade(nbd::nb_internals* p, const nbd::enum_data_init& ed, nb::handle cls, nbd::nb_type_map_slow::iterator slot) {
    auto* t = new nbd::enum_type_data{};
    t->internals = p;
    t->name = nbd::strdup_check(ed.name);
    t->type = ed.type;
    t->type_py = (PyTypeObject*)cls.ptr();
    t->flags = NB_ABI_FLAGS(ed.flags);
    t->enum_tbl.fwd = new enum_map();
    t->enum_tbl.rev = new enum_map();
    t->scope = ed.scope;
    {
        nbd::lock_internals guard(p);
        slot.value() = t;
#if !defined(NB_FREE_THREADED)
        p->type_c2p_fast[(void*)ed.type] = t;
#endif
    }
    ::make_immortal(cls.ptr());
    nb::capsule record(t, [](void* td) noexcept {
        auto* t = (nbd::enum_type_data*)td;
        delete (enum_map*)t->enum_tbl.fwd;
        delete (enum_map*)t->enum_tbl.rev;
        nbd::nb_type_unregister(t);
        free((char*)t->name);
        delete t;
    });
    setClassAttr(cls, "__nb_enum__", record);
}

}  // namespace

nb::object makeEnumType(const nbd::enum_data_init& ed) {
    nbd::nb_internals* p = nbd::internals;
    Template& t = templateOf(ed.flags);
    nb::handle scope(ed.scope);
    const bool str = ed.flags & (std::uint32_t)nbd::enum_flags::is_str;
    if (t.dict && !str && PyModule_Check(ed.scope)) {
        bool fresh;
        nbd::nb_type_map_slow::iterator slot;
        {
            nbd::lock_internals guard(p);
            std::tie(slot, fresh) = p->type_c2p_slow.try_emplace(ed.type, nullptr);
        }
        if (fresh) {
            try {
                nb::object module = nb::steal(PyObject_GetAttrString(ed.scope, "__name__"));
                if (!module.is_valid()) throw nb::python_error();
                nb::object cls = made(ed, t, module);
                nb::setattr(scope, ed.name, cls);
                registerMade(p, ed, cls, slot);
                return cls;
            } catch (...) {
                nbd::lock_internals guard(p);
                p->type_c2p_slow.erase(ed.type);
                throw;
            }
        }
        // Registered already: nanobind's own call warns and hands it back.
    }
    nb::object cls = nb::steal(nbd::enum_create(p, &ed));
    if (!t.dict && !str) {
        // Only a class made just now, before its first member.
        PyObject* members = PyDict_GetItemString(((PyTypeObject*)cls.ptr())->tp_dict, "_member_map_");
        if (members && PyDict_Check(members) && PyDict_GET_SIZE(members) == 0) keepTemplate(t, cls.ptr());
    }
    return cls;
}

}  // namespace orvanta::py
