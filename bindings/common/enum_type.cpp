// Registration mirrors nanobind's enum_create (src/nb_enum.cpp of the
// nanobind this package pins): the same type record, maps and capsule, so
// nanobind's casts, enum_append and stub generation treat the class as one it
// made. Only the class itself is made differently.
#include "common/enum_type.hpp"

// nanobind's internal records (the type maps and the enumeration record).
#include "nb_internals.h"
#include "nb_ft.h"

#include <cstring>
#include <string>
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

// The classes are made and filled here only on the Python whose enum module
// this was checked against (tests/test_enum_classes.py); elsewhere nanobind
// makes and fills them itself.
constexpr bool kMadeHere = PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000;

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
    nb::dict dict = nb::steal<nb::dict>(PyDict_Copy(((PyTypeObject*)cls)->tp_dict));
    if (!dict.is_valid()) throw nb::python_error();
    // Each class has these of its own; only their places are kept, so the
    // template holds nothing of the first class (its record, its tables).
    for (nb::handle key : nb::list(dict.keys())) {
        Py_ssize_t size = 0;
        const char* k = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
        if (!k) throw nb::python_error();
        if (isOwnEntry(std::string_view(k, static_cast<std::size_t>(size)))) dict[key] = nb::none();
    }
    t.dict = dict.release().ptr();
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

void registerMade(nbd::nb_internals* p, const nbd::enum_data_init& ed, nb::handle cls) {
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
        // Looked up again: Python code run meanwhile may have registered others.
        p->type_c2p_slow[ed.type] = t;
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
    if (kMadeHere && t.dict && !str && PyModule_Check(ed.scope)) {
        bool fresh;
        {
            nbd::lock_internals guard(p);
            fresh = p->type_c2p_slow.try_emplace(ed.type, nullptr).second;
        }
        if (fresh) {
            try {
                nb::object module = nb::steal(PyObject_GetAttrString(ed.scope, "__name__"));
                if (!module.is_valid()) throw nb::python_error();
                nb::object cls = made(ed, t, module);
                nb::setattr(scope, ed.name, cls);
                registerMade(p, ed, cls);
                return cls;
            } catch (...) {
                nbd::lock_internals guard(p);
                p->type_c2p_slow.erase(ed.type);
#if !defined(NB_FREE_THREADED)
                p->type_c2p_fast.erase((void*)ed.type);
#endif
                throw;
            }
        }
        // Registered already: nanobind's own call warns and hands it back.
    }
    nb::object cls = nb::steal(nbd::enum_create(p, &ed));
    if (kMadeHere && !t.dict && !str) {
        // Only a class made just now, before its first member.
        PyObject* members = PyDict_GetItemString(((PyTypeObject*)cls.ptr())->tp_dict, "_member_map_");
        if (members && PyDict_Check(members) && PyDict_GET_SIZE(members) == 0) keepTemplate(t, cls.ptr());
    }
    return cls;
}

EnumMembers::EnumMembers(nb::handle cls) : cls_(cls) {
    nb::object record = cls.attr("__nb_enum__");
    record_ = nb::borrow<nb::capsule>(record).data();
    valueMap_ = nb::borrow<nb::dict>(cls.attr("_value2member_map_"));
    memberMap_ = nb::borrow<nb::dict>(cls.attr("_member_map_"));
    names_ = nb::borrow<nb::list>(cls.attr("_member_names_"));
    auto* t = (nbd::enum_type_data*)record_;
    if (t->flags & (std::uint32_t)nbd::enum_flags::is_str) throw nb::type_error("no text enumerations here");
    integer_ = PyType_IsSubtype((PyTypeObject*)cls.ptr(), &PyLong_Type);
    make_ = nb::handle(integer_ ? (PyObject*)&PyLong_Type : (PyObject*)&PyBaseObject_Type).attr("__new__");
    // Enum.__init__ takes anything and does nothing; a class of another
    // __init__ has it called for every member, as nanobind calls it.
    nb::object init = cls.attr("__init__");
    init_ = !init.is(nb::module_::import_("enum").attr("Enum").attr("__init__"));
}

void EnumMembers::add(const char* name, std::int64_t value) {
    if constexpr (!kMadeHere) {
        nbd::enum_append(cls_.ptr(), name, value, nullptr, nullptr);
        return;
    }
    auto* t = (nbd::enum_type_data*)record_;
    nb::object val = nb::steal(t->flags & (std::uint32_t)nbd::enum_flags::is_signed
                                   ? PyLong_FromLongLong((long long)value)
                                   : PyLong_FromUnsignedLongLong((unsigned long long)value));
    if (!val.is_valid()) throw nb::python_error();
    nb::str key(name);
    if (memberMap_.contains(key))
        throw nb::type_error(("refusing to add duplicate key \"" + std::string(name) + "\" to an enumeration").c_str());
    if (t->flags & (std::uint32_t)nbd::enum_flags::is_flag) {
        // Python's enum keeps these up to date as it makes members; nanobind
        // does it by hand, and so does this.
        nb::object mask = nb::steal(PyNumber_Or(cls_.attr("_flag_mask_").ptr(), val.ptr()));
        if (!mask.is_valid()) throw nb::python_error();
        setClassAttr(cls_, "_flag_mask_", mask);
        const bool single = value != 0 && (value & (value - 1)) == 0;
        if (single && nb::hasattr(cls_, "_singles_mask_")) {
            nb::object singles = nb::steal(PyNumber_Or(cls_.attr("_singles_mask_").ptr(), val.ptr()));
            if (!singles.is_valid()) throw nb::python_error();
            setClassAttr(cls_, "_singles_mask_", singles);
        }
        nb::object bits = mask.attr("bit_length")();
        nb::object all = nb::steal(PyNumber_Lshift(nb::int_(2).ptr(), bits.ptr()));
        if (!all.is_valid()) throw nb::python_error();
        all = nb::steal(PyNumber_Subtract(all.ptr(), nb::int_(1).ptr()));
        if (!all.is_valid()) throw nb::python_error();
        setClassAttr(cls_, "_all_bits_", all);
    }
    nb::object el = integer_ ? make_(cls_, val) : make_(cls_);
    el.attr("_name_") = key;
    el.attr("__objclass__") = cls_;
    if (init_) el.attr("__init__")(val);
    el.attr("_sort_order_") = nb::int_(names_.size());
    el.attr("_value_") = val;
    el.attr("__doc__") = nb::none();
    el.attr("__name__") = key;  // nanobind 1.x's spelling, which nanobind keeps
    setClassAttr(cls_, name, el);
    if (!valueMap_.contains(val)) {
        names_.append(key);
        valueMap_[val] = el;
    }
    memberMap_[key] = el;
    ((enum_map*)t->enum_tbl.fwd)->emplace(value, (int64_t)(uintptr_t)el.ptr());
    ((enum_map*)t->enum_tbl.rev)->emplace((int64_t)(uintptr_t)el.ptr(), value);
}

void EnumMembers::alias(const char* name, const char* canonical) {
    nb::str key(name);
    if (memberMap_.contains(key))
        throw nb::type_error(("refusing to add duplicate key \"" + std::string(name) + "\" to an enumeration").c_str());
    nb::object member = memberMap_[canonical];
    if constexpr (kMadeHere)
        setClassAttr(cls_, name, member);
    else
        nb::setattr(cls_, name, member);
    memberMap_[key] = member;
}

}  // namespace orvanta::py
