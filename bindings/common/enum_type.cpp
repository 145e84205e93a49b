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
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// Entries each class has of its own, by what they hold.
enum class Own { Module, Doc, List, Dict };

// What a class of one kind is made from.
struct Template {
    // The first class's dictionary as it was made, before any member, with
    // its own entries (below) emptied and without nanobind's record: a copy
    // of it, its own entries filled, is a later class's namespace.
    PyObject* dict = nullptr;
    std::vector<std::pair<PyObject*, Own>> own;  // the own entries' keys, in the dictionary's order
    PyObject* plainNew = nullptr;  // the plain __new__ the functional API sets after making the class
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
std::optional<Own> ownEntry(std::string_view key) {
    if (key == "__module__") return Own::Module;
    if (key == "__doc__") return Own::Doc;
    if (key == "_member_names_" || key == "_unhashable_values_") return Own::List;
    if (key == "_member_map_" || key == "_value2member_map_") return Own::Dict;
    return std::nullopt;
}

nb::object ownEntry(Own kind, nb::handle module, const char* doc) {
    switch (kind) {
        case Own::Module: return nb::borrow(module);
        case Own::Doc: return doc ? nb::object(nb::str(doc)) : nb::object(nb::none());
        case Own::List: return nb::list();
        case Own::Dict: break;
    }
    return nb::dict();
}

void keepTemplate(Template& t, PyObject* cls) {
    // Right after nanobind made it: no member, nothing of ours yet.
    nb::dict dict = nb::steal<nb::dict>(PyDict_Copy(((PyTypeObject*)cls)->tp_dict));
    if (!dict.is_valid()) throw nb::python_error();
    // Each class has these of its own; only their places are kept, so the
    // template holds nothing of the first class (its record, its tables).
    // nanobind's record is set once a class is registered, as nanobind does.
    if (PyDict_GetItemString(dict.ptr(), "__nb_enum__") && PyDict_DelItemString(dict.ptr(), "__nb_enum__") != 0)
        throw nb::python_error();
    std::vector<std::pair<PyObject*, Own>> own;
    for (nb::handle key : nb::list(dict.keys())) {
        Py_ssize_t size = 0;
        const char* k = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
        if (!k) throw nb::python_error();
        if (auto kind = ownEntry(std::string_view(k, static_cast<std::size_t>(size)))) {
            dict[key] = nb::none();
            own.emplace_back(key.inc_ref().ptr(), *kind);
        }
    }
    t.own = std::move(own);
    t.plainNew = Py_XNewRef(PyDict_GetItemString(dict.ptr(), "__new__"));
    t.dict = dict.release().ptr();
    t.bases = Py_NewRef(((PyTypeObject*)cls)->tp_bases);
    t.meta = (PyTypeObject*)Py_NewRef((PyObject*)Py_TYPE(cls));
}

PyObject* interned(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) throw nb::python_error();
    return o;
}

nb::str internedName(const char* name) { return nb::steal<nb::str>(interned(name)); }

// Sets a class attribute as type.__setattr__ does (the metaclass's own
// __setattr__ only guards members, which it refuses to reassign; `add`
// refuses a second member of a name itself). An ordinary name, which the
// metaclass takes by no descriptor of its own, goes straight into the
// class's dictionary, and the class's cached look-ups are dropped, which is
// all type.__setattr__ would do; anything else goes through it.
void setClassEntry(nb::handle cls, nb::handle key, nb::handle value) {
    auto* type = (PyTypeObject*)cls.ptr();
    Py_ssize_t size = 0;
    const char* k = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
    if (!k) throw nb::python_error();
    const std::string_view name(k, static_cast<std::size_t>(size));
    const bool special = name.size() > 4 && name.starts_with("__") && name.ends_with("__");  // may own a slot
    PyObject* meta = _PyType_Lookup(Py_TYPE(cls.ptr()), key.ptr());
    if (special || (meta && Py_TYPE(meta)->tp_descr_set) || !PyUnicode_CHECK_INTERNED(key.ptr()) ||
        PyType_HasFeature(type, Py_TPFLAGS_IMMUTABLETYPE) || !type->tp_dict) {
        if (PyType_Type.tp_setattro(cls.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
        return;
    }
    if (PyDict_SetItem(type->tp_dict, key.ptr(), value.ptr()) != 0) throw nb::python_error();
    PyType_Modified(type);
}

void setClassAttr(nb::handle cls, const char* name, nb::handle value) { setClassEntry(cls, internedName(name), value); }

// The entries nanobind gives every member, in the order it sets them;
// interned once, as attribute names are.
struct MemberNames {
    PyObject *name, *objclass, *sortOrder, *value, *doc, *dunderName;
    // and the class's record and tables
    PyObject *record, *valueMap, *memberMap, *memberNames;
};

const MemberNames& memberNames() {
    // Held for the process, as the enumeration classes are.
    static const MemberNames n{interned("_name_"),           interned("__objclass__"), interned("_sort_order_"),
                               interned("_value_"),          interned("__doc__"),      interned("__name__"),
                               interned("__nb_enum__"),      interned("_value2member_map_"),
                               interned("_member_map_"),     interned("_member_names_")};
    return n;
}

PyObject* emptyTuple() {
    static PyObject* empty = PyTuple_New(0);
    if (!empty) throw nb::python_error();
    return empty;
}

// A class's entry as getattr() reads it: a class's tables and record are
// in its own dictionary (none is a descriptor, and its metaclass takes none
// of them), where they are read without looking through its bases first.
nb::object classEntry(nb::handle cls, nb::handle name) {
    PyObject* own = PyDict_GetItemWithError(((PyTypeObject*)cls.ptr())->tp_dict, name.ptr());
    if (!own && PyErr_Occurred()) throw nb::python_error();
    return own ? nb::borrow(own) : nb::getattr(cls, name);
}

// Whether a member's entries may be written into its dictionary: setting
// them as attributes would do just that, since its class neither sets
// attributes its own way nor has a descriptor that takes any of them.
bool plainMemberFields(nb::handle cls) {
    auto* type = (PyTypeObject*)cls.ptr();
    if (type->tp_setattro != PyObject_GenericSetAttr || type->tp_dictoffset == 0) return false;
    const MemberNames& n = memberNames();
    for (PyObject* name : {n.name, n.objclass, n.sortOrder, n.value, n.doc, n.dunderName}) {
        PyObject* found = _PyType_Lookup(type, name);
        if (found && Py_TYPE(found)->tp_descr_set) return false;
    }
    return true;
}

nb::object made(const nbd::enum_data_init& ed, const Template& t, nb::handle module) {
    nb::dict ns = nb::steal<nb::dict>(PyDict_Copy(t.dict));
    if (!ns.is_valid()) throw nb::python_error();
    for (const auto& [key, kind] : t.own)
        if (PyDict_SetItem(ns.ptr(), key, ownEntry(kind, module, ed.docstr).ptr()) != 0) throw nb::python_error();
    ns["__qualname__"] = nb::str(ed.name);
    nb::object args = nb::make_tuple(nb::str(ed.name), nb::borrow(t.bases), ns);
    nb::object cls = nb::steal(PyType_Type.tp_new(t.meta, args.ptr(), nullptr));
    if (!cls.is_valid()) throw nb::python_error();
    // The type constructor wraps a plain __new__ as a static method; the
    // functional API sets it afterwards, where it stays the plain function.
    if (t.plainNew) setClassAttr(cls, "__new__", t.plainNew);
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

EnumMembers::EnumMembers(nb::handle cls, std::size_t expected) : cls_(cls) {
    const MemberNames& n = memberNames();
    nb::object record = classEntry(cls, n.record);
    record_ = nb::borrow<nb::capsule>(record).data();
    valueMap_ = nb::borrow<nb::dict>(classEntry(cls, n.valueMap));
    memberMap_ = nb::borrow<nb::dict>(classEntry(cls, n.memberMap));
    names_ = nb::borrow<nb::list>(classEntry(cls, n.memberNames));
    auto* t = (nbd::enum_type_data*)record_;
    if (t->flags & (std::uint32_t)nbd::enum_flags::is_str) throw nb::type_error("no text enumerations here");
    integer_ = PyType_IsSubtype((PyTypeObject*)cls.ptr(), &PyLong_Type);
    // Enum.__init__ takes anything and does nothing; a class of another
    // __init__ has it called for every member, as nanobind calls it.
    static PyObject* plainInit = nb::object(nb::module_::import_("enum").attr("Enum").attr("__init__")).release().ptr();
    nb::object init = cls.attr("__init__");
    init_ = !init.is(plainInit);
    if constexpr (kMadeHere) {
        direct_ = plainMemberFields(cls);
        // Room for every member up front, instead of growing as they come.
        ((enum_map*)t->enum_tbl.fwd)->reserve(((enum_map*)t->enum_tbl.fwd)->size() + expected);
        ((enum_map*)t->enum_tbl.rev)->reserve(((enum_map*)t->enum_tbl.rev)->size() + expected);
    }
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
    nb::str key = internedName(name);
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
    // int.__new__(cls, value) or object.__new__(cls), as nanobind calls
    // them, without the call's look-ups and checks: the class is a subclass
    // of the kind the constructor makes, and nothing else runs in between.
    nb::object el = nb::steal(integer_ ? PyLong_Type.tp_new((PyTypeObject*)cls_.ptr(), nb::make_tuple(val).ptr(), nullptr)
                                       : PyBaseObject_Type.tp_new((PyTypeObject*)cls_.ptr(), emptyTuple(), nullptr));
    if (!el.is_valid()) throw nb::python_error();
    // The member's entries go straight into its dictionary, in the order
    // nanobind sets them: none of these names is a descriptor of the class
    // (the constructor checked), so setting them as attributes would only
    // look each up in the class's bases first.
    nb::object fields;
    if (direct_) {
        fields = nb::steal(PyObject_GenericGetDict(el.ptr(), nullptr));
        if (!fields.is_valid()) throw nb::python_error();
    }
    auto put = [&](PyObject* entry, nb::handle v) {
        if ((direct_ ? PyDict_SetItem(fields.ptr(), entry, v.ptr()) : PyObject_SetAttr(el.ptr(), entry, v.ptr())) != 0)
            throw nb::python_error();
    };
    const MemberNames& n = memberNames();
    put(n.name, key);
    put(n.objclass, cls_);
    if (init_) el.attr("__init__")(val);
    put(n.sortOrder, nb::int_(names_.size()));
    put(n.value, val);
    put(n.doc, Py_None);
    put(n.dunderName, key);  // nanobind 1.x's spelling, which nanobind keeps
    setClassEntry(cls_, key, el);
    // A member of a value met before keeps the earlier one in the value map.
    PyObject* byValue = PyDict_SetDefault(valueMap_.ptr(), val.ptr(), el.ptr());
    if (!byValue) throw nb::python_error();
    if (byValue == el.ptr() && PyList_Append(names_.ptr(), key.ptr()) != 0) throw nb::python_error();
    if (PyDict_SetItem(memberMap_.ptr(), key.ptr(), el.ptr()) != 0) throw nb::python_error();
    ((enum_map*)t->enum_tbl.fwd)->emplace(value, (int64_t)(uintptr_t)el.ptr());
    ((enum_map*)t->enum_tbl.rev)->emplace((int64_t)(uintptr_t)el.ptr(), value);
}

void EnumMembers::alias(const char* name, const char* canonical) {
    nb::str key = internedName(name);
    if (memberMap_.contains(key))
        throw nb::type_error(("refusing to add duplicate key \"" + std::string(name) + "\" to an enumeration").c_str());
    nb::object member = memberMap_[canonical];
    if constexpr (kMadeHere)
        setClassEntry(cls_, key, member);
    else
        nb::setattr(cls_, name, member);
    memberMap_[key] = member;
}

}  // namespace orvanta::py
