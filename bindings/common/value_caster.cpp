#include "value_caster.hpp"

#include "common/calling_python.hpp"
#include "common/enums.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvanta/base/enum_registry.hpp"
#include "orvanta/base/host_integer.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/real_groups.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/tree_record.hpp"
#include "orvanta/host.hpp"

namespace orvanta::py {

namespace {

// The number an instance of a float or int subclass is, read from the
// object's own storage (no code of the caller's runs): the host treats it as
// that number wherever it asks for a float or an int. An integer beyond 64
// bits stands for none, as an exact one that large does.
Object::HostNumber hostNumberOf(PyObject* o) {
    if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
    if (PyLong_Check(o) && !PyBool_Check(o)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0 && !(n == -1 && PyErr_Occurred())) return static_cast<std::int64_t>(n);
        PyErr_Clear();
    }
    return {};
}

// What operator.index() gives for an object with __index__ that is no int
// subclass (a NumPy integer), read once; nothing when it fails or does not
// fit. The __index__ may be a script's: it runs in the caller's scope, or
// one of its own, so a stop it raises is the call's.
std::optional<std::int64_t> hostIndexOf(PyObject* o, const CallingPython* scope) {
    if (PyLong_Check(o) || PyFloat_Check(o) || !PyIndex_Check(o)) return std::nullopt;
    std::optional<nb::object> n = scope ? scope->indexOrNothing(o) : CallingPython().indexOrNothing(o);
    if (!n) return std::nullopt;
    // An exact int: reading it runs no code.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n->ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// The decimal text of an int past 64 bits, by int's own conversion (a
// subclass's __str__ does not run); empty past the host's digit limit.
std::optional<std::string> bigIntegerTextOf(PyObject* o, const Object::HostNumber& number) {
    if (!PyLong_Check(o) || PyBool_Check(o) || number.index() != 0) return std::nullopt;
    PyObject* text = PyLong_Type.tp_repr(o);
    if (!text) {
        PyErr_Clear();
        return std::string();
    }
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &size);
    std::string out = s ? std::string(s, static_cast<std::size_t>(size)) : std::string();
    if (!s) PyErr_Clear();
    Py_DECREF(text);
    return out;
}

// A Python object carried inside a Value. Dropped with the interpreter held.
class ForeignObject final : public Object, public HostInteger {
public:
    // An enumeration member stands for no number: the host names it.
    struct Member {};
    // `scope`: the caller's, where it has one.
    explicit ForeignObject(nb::handle h, const CallingPython* scope = nullptr)
        : obj_(h.ptr()), number_(hostNumberOf(obj_)), index_(hostIndexOf(obj_, scope)),
          integerText_(bigIntegerTextOf(obj_, number_)) {
        Py_INCREF(obj_);
        if (auto* i = std::get_if<std::int64_t>(&number_)) index_ = *i;
    }
    ForeignObject(nb::handle h, Member) : obj_(h.ptr()) { Py_INCREF(obj_); }
    ~ForeignObject() override {
        if (!Py_IsInitialized()) return;
        CallingPython py;
        py.release(nb::steal(obj_));
    }
    // The name of the class itself (a metaclass's own look-up may run code).
    std::string typeName() const override {
        CallingPython py;
        return nb::cast<std::string>(py.getAttr(nb::handle(obj_).type(), nb::str("__name__")));
    }
    // A number prints as the number it is, as an f-string or str() shows a
    // NumPy float ("10.5", where its repr() reads "np.float64(10.5)"): a
    // message or a line holds the same text for it as for a plain float.
    std::string repr() const override {
        if (auto* i = std::get_if<std::int64_t>(&number_)) return pyfmt::repr(*i);
        if (auto* d = std::get_if<double>(&number_)) return pyfmt::repr(*d);
        CallingPython py;
        return coreText(py.repr(obj_));
    }
    // In the core's text form, so a str holding lone surrogates (or a repr
    // of an object that returns one) is text the caller gets back as it was.
    std::string str() const override {
        if (number_.index() != 0) return repr();
        CallingPython py;
        return coreText(py.str(obj_));
    }
    void* foreignHandle() const override { return obj_; }
    HostNumber hostNumber() const override { return number_; }
    std::optional<std::int64_t> hostIndex() const override { return index_; }
    // As json.dumps has an instance of a subclass of tuple, list, dict or
    // str (a named tuple, an angle record): the plain value it holds, read
    // from a plain copy of it. A str is always text, even one that would be
    // carried as an object again (lone surrogates). An enumeration member of
    // int or float (an IntEnum, an IntFlag), which stands for no number
    // elsewhere, is written as the number it is, read as int's and float's
    // own repr() read it, never through the member's methods.
    std::optional<Value> jsonForm() const override {
        CallingPython py;
        if (PyUnicode_Check(obj_)) return Value(coreText(obj_));
        if (PyBool_Check(obj_)) return Value(obj_ == Py_True);
        if (PyFloat_Check(obj_)) return Value(PyFloat_AS_DOUBLE(obj_));
        if (PyLong_Check(obj_)) {
            int overflow = 0;
            const long long n = PyLong_AsLongLongAndOverflow(obj_, &overflow);
            if (n == -1 && PyErr_Occurred()) throw nb::python_error();
            if (!overflow) return Value(static_cast<std::int64_t>(n));
            auto digits = bigIntegerTextOf(obj_, HostNumber());
            return Value(std::make_shared<BigInteger>(digits.value_or("")));
        }
        if (PyTuple_Check(obj_) || PyList_Check(obj_)) return toValue(py.list(obj_));
        if (!PyDict_Check(obj_)) return std::nullopt;
        return toValue(py.dictCopy(obj_));
    }
    std::optional<std::string> integerText() const override { return integerText_; }

private:
    PyObject* obj_;
    HostNumber number_;
    std::optional<std::int64_t> index_;
    std::optional<std::string> integerText_;
};

// Python types of the enumerations, kept for the life of the process. The
// first look-up imports the type's module, which goes through whatever
// __import__ the script has put in builtins.
nb::handle enumType(const CallingPython& py, const EnumInfo* info) {
    static auto* cache = new std::unordered_map<const EnumInfo*, PyObject*>();
    auto it = cache->find(info);
    if (it != cache->end()) return it->second;
    const char* name = info->name;
    nb::object type = py.getAttr(py.import(info->module), nb::str(name));
    cache->emplace(info, type.inc_ref().ptr());
    return type;
}

// Our enumerations' Python types with their tables, remembered once a member
// of one was met (so each is an enumeration type), each type held so that
// its address is never reused: our enumeration types are made once, by the
// modules, and live for the process. Read and written under the
// interpreter lock.
std::vector<std::pair<PyObject*, const EnumInfo*>>& knownEnums() {
    static auto* known = new std::vector<std::pair<PyObject*, const EnumInfo*>>();
    return *known;
}

const EnumInfo* knownEnum(nb::handle type) {
    for (const auto& [t, info] : knownEnums())
        if (t == type.ptr()) return info;
    return nullptr;
}

// The table of the enumeration type of a member, found by the type's module
// and name; types of other enumerations are looked up each time (they may
// come and go). A script's enumeration class may read its names through a
// metaclass of its own.
const EnumInfo* enumInfoOf(nb::handle type) {
    CallingPython py;
    std::string module = nb::cast<std::string>(py.getAttr(type, nb::str("__module__")));
    std::string name = nb::cast<std::string>(py.getAttr(type, nb::str("__name__")));
    const EnumInfo* info = findEnum(module, name);
    if (info && !knownEnum(type)) knownEnums().emplace_back(type.inc_ref().ptr(), info);
    return info;
}

// enum.Enum, kept once it is read (the import goes through whatever
// __import__ the script has put in builtins).
PyTypeObject* enumBase() {
    static PyObject* base = nullptr;
    if (!base) {
        CallingPython py;
        base = py.getAttr(py.import("enum"), nb::str("Enum")).release().ptr();
    }
    return reinterpret_cast<PyTypeObject*>(base);
}

// The nested lists of a buffer of reals, made from it directly.
nb::object listsOf(const RealGroups& g) {
    auto newList = [](std::size_t n) {
        PyObject* l = PyList_New(static_cast<Py_ssize_t>(n));
        if (!l) throw nb::python_error();
        return l;
    };
    // Each list is stored as soon as it is made, so a failure part-way
    // leaves nothing that the outermost list does not free.
    nb::object out = nb::steal(newList(g.rows().size()));
    const double* next = g.values().data();
    for (std::size_t i = 0; i < g.rows().size(); ++i) {
        PyObject* group = newList(g.rows()[i]);
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), group);
        for (std::size_t r = 0; r < g.rows()[i]; ++r) {
            PyObject* row = newList(g.width());
            PyList_SET_ITEM(group, static_cast<Py_ssize_t>(r), row);
            for (std::size_t k = 0; k < g.width(); ++k) {
                PyObject* x = PyFloat_FromDouble(*next++);
                if (!x) throw nb::python_error();
                PyList_SET_ITEM(row, static_cast<Py_ssize_t>(k), x);
            }
        }
    }
    return out;
}

// Values whose conversion runs no code of the caller's: exact numbers, text
// and bytes, truth values and None.
bool isPlain(PyObject* o) {
    return o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyUnicode_CheckExact(o) ||
           PyBytes_CheckExact(o);
}

// A list or tuple of plain values only (the arguments of most operations):
// reading them runs no code of the caller's, so the sequence can neither
// change under the walk nor hold itself, and is read in place, without the
// copy of its items and the entry among the open containers that any other
// container needs. Nothing when an item is anything else.
std::optional<Value> plainSequence(PyObject* seq, bool tuple, Nesting& nesting) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    PyObject** items = PySequence_Fast_ITEMS(seq);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!isPlain(items[i])) return std::nullopt;
    // As deep as any container may go.
    if (nesting.open.size() >= Value::kMaxDepth) {
        PyErr_SetString(PyExc_RecursionError, "maximum nesting depth exceeded while converting a value");
        throw nb::python_error();
    }
    Value::List l;
    l.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) l.push_back(toValue(items[i], nesting));
    return Value(std::move(l), tuple);
}

}  // namespace

std::string coreText(nb::handle str) {
    Py_ssize_t size = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(str.ptr(), &size)) return std::string(s, static_cast<std::size_t>(size));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
    PyErr_Clear();
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(str.ptr(), "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

nb::object strOf(std::string_view text) {
    const auto size = static_cast<Py_ssize_t>(text.size());
    if (PyObject* o = PyUnicode_DecodeUTF8(text.data(), size, nullptr)) return nb::steal(o);
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw nb::python_error();
    PyErr_Clear();
    // Neither of the host's error handlers reads both forms.
    std::u32string units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = text::decodeUtf8(text, i, cp);
        if (n == 0) n = text::strayUnit(text, i, cp);
        units.push_back(cp);
        i += n;
    }
    PyObject* o = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, units.data(), static_cast<Py_ssize_t>(units.size()));
    if (!o) throw nb::python_error();
    return nb::steal(o);
}

std::shared_ptr<Object> holdingObject(nb::handle obj) { return std::make_shared<ForeignObject>(obj); }

nb::list itemsOf(nb::handle container) {
    PyObject* c = container.ptr();
    // A dict's items, and an exact list's or tuple's, are read from their
    // storage; any other iteration may run the script's __iter__.
    if (!PyDict_Check(c) && !PyList_CheckExact(c) && !PyTuple_CheckExact(c)) {
        CallingPython py;
        return py.list(container);
    }
    PyObject* items = PyDict_Check(c) ? PyDict_Items(c) : PySequence_List(c);
    if (!items) throw nb::python_error();
    return nb::steal<nb::list>(items);
}

OpenContainer::OpenContainer(Nesting& nesting, nb::handle container)
    : nesting_(nesting), container_(container.ptr()) {
    if (nesting.open.size() >= Value::kMaxDepth) {
        PyErr_SetString(PyExc_RecursionError, "maximum nesting depth exceeded while converting a value");
        throw nb::python_error();
    }
    if (!nesting.open.insert(container_).second) {
        PyErr_SetString(PyExc_ValueError, "Circular reference detected");
        throw nb::python_error();
    }
    try {
        items_ = itemsOf(container);
    } catch (...) {
        nesting.open.erase(container_);
        throw;
    }
}

Value toValue(nb::handle obj) {
    Nesting nesting;
    return toValue(obj, nesting);
}

Value toValue(nb::handle obj, Nesting& nesting) {
    if (obj.is_none()) return Value();
    if (PyBool_Check(obj.ptr())) return Value(obj.ptr() == Py_True);
    // The exact value types first, a type comparison each: an enumeration
    // member is never of one of them (an IntEnum or StrEnum member is an
    // instance of a subclass of int or str), so this gives what the
    // enumeration test below would have, without an isinstance() through the
    // enumeration's metaclass for every number and text.
    if (PyLong_CheckExact(obj.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return Value(static_cast<std::int64_t>(v));
        PyErr_Clear();
        return Value(std::make_shared<ForeignObject>(obj));
    }
    if (PyFloat_CheckExact(obj.ptr())) return Value(PyFloat_AsDouble(obj.ptr()));
    if (PyUnicode_CheckExact(obj.ptr())) {
        Py_ssize_t size = 0;
        const char* s = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
        if (!s) {
            // Lone surrogates have no UTF-8 form: keep the object itself.
            PyErr_Clear();
            return Value(std::make_shared<ForeignObject>(obj));
        }
        return Value(std::string(s, static_cast<std::size_t>(size)));
    }
    if (PyBytes_CheckExact(obj.ptr())) {
        return Value::bytes(std::string(PyBytes_AS_STRING(obj.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(obj.ptr()))));
    }
    if (PyList_CheckExact(obj.ptr()) || PyTuple_CheckExact(obj.ptr())) {
        bool tuple = PyTuple_CheckExact(obj.ptr());
        if (std::optional<Value> flat = plainSequence(obj.ptr(), tuple, nesting)) return std::move(*flat);
        OpenContainer open(nesting, obj);
        Value::List l;
        l.reserve(open.items().size());
        for (nb::handle item : open.items()) l.push_back(toValue(item, nesting));
        return Value(std::move(l), tuple);
    }
    if (PyDict_CheckExact(obj.ptr())) {
        OpenContainer open(nesting, obj);
        Value::Map m;
        m.reserve(open.items().size());
        for (nb::handle pair : open.items()) {
            Value key = toValue(PyTuple_GET_ITEM(pair.ptr(), 0), nesting);
            m.emplace_back(std::move(key), toValue(PyTuple_GET_ITEM(pair.ptr(), 1), nesting));
        }
        return Value(std::move(m));
    }
    // Instances of subclasses from here on; an enumeration member before
    // its value's own type. A member of one of our enumerations met before
    // is known by its type alone, any other by the type it is; an object
    // of another type is asked as isinstance() asks it, by the __class__
    // it claims (which may be a property of the script's).
    const EnumInfo* known = knownEnum(obj.type());
    bool isEnum = known || PyType_IsSubtype(Py_TYPE(obj.ptr()), enumBase());
    // The scope that asks stays for the integer of an object carried as it
    // is (a NumPy integer): one scope a value.
    std::optional<CallingPython> py;
    if (!isEnum) {
        py.emplace();
        isEnum = py->isInstance(obj, reinterpret_cast<PyObject*>(enumBase()));
    }
    if (isEnum) {
        if (const EnumInfo* info = known ? known : enumInfoOf(obj.type())) {
            // A member of one of ours is read without the Python-level
            // `value` property where it can be (memberNumber), which every
            // enumeration argument of a forwarded call would otherwise run;
            // one whose value is no integer (a version text) is handed
            // through as the object it is.
            if (std::optional<std::int64_t> n = memberNumber(obj)) return Value(EnumValue{info, *n});
        }
        return Value(std::make_shared<ForeignObject>(obj, ForeignObject::Member{}));
    }
    // Any other integer subclass travels as the object it is.
    if (PyLong_Check(obj.ptr())) return Value(std::make_shared<ForeignObject>(obj));
    std::shared_ptr<Object> core;
    if (nb::try_cast<std::shared_ptr<Object>>(obj, core) && core) return Value(std::move(core));
    return Value(std::make_shared<ForeignObject>(obj, &*py));
}

nb::object fromValue(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None: return nb::none();
        case Value::Kind::Bool: return nb::bool_(v.asBool());
        case Value::Kind::Int: return nb::int_(v.asInt());
        case Value::Kind::Float: return nb::float_(v.asDouble());
        case Value::Kind::Text: return strOf(v.asText());
        case Value::Kind::Bytes: {
            const auto& b = v.asBytes();
            return nb::bytes(b.data(), b.size());
        }
        case Value::Kind::List: {
            const auto& l = v.asList();
            if (v.isTuple()) {
                nb::object t = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(l.size())));
                for (std::size_t i = 0; i < l.size(); ++i)
                    PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(i), fromValue(l[i]).release().ptr());
                return t;
            }
            // Filled in place: numbers, the bulk of tables and matrices,
            // without a call each.
            nb::object out = nb::steal(PyList_New(static_cast<Py_ssize_t>(l.size())));
            if (!out.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < l.size(); ++i) {
                const Value& e = l[i];
                PyObject* item;
                // By kind: an object standing for a number goes back as itself.
                if (e.kind() == Value::Kind::Float) item = PyFloat_FromDouble(e.asDouble());
                else if (e.kind() == Value::Kind::Int) item = PyLong_FromLongLong(e.asInt());
                else item = fromValue(e).release().ptr();
                if (!item) throw nb::python_error();
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
            }
            return out;
        }
        case Value::Kind::Map: {
            nb::dict out;
            // Plain keys hash and compare in C, among themselves; from the
            // first key that is none (an object of the script's, a tuple
            // holding one, an enumeration member), storing a key may run
            // its __hash__ or __eq__, against every key after it too.
            std::optional<CallingPython> py;
            for (const auto& [k, e] : v.asMap()) {
                nb::object key = fromValue(k);
                nb::object item = fromValue(e);
                if (!py && isPlain(key.ptr())) {
                    if (PyDict_SetItem(out.ptr(), key.ptr(), item.ptr()) < 0) throw nb::python_error();
                    continue;
                }
                if (!py) py.emplace();
                py->setItem(out, key, item);
            }
            return out;
        }
        case Value::Kind::Enum: {
            const auto& e = v.asEnumValue();
            CallingPython py;
            return py.call(enumType(py, e.type), e.value);
        }
        case Value::Kind::Object: {
            const auto& o = v.asObject();
            if (!o) return nb::none();
            if (void* h = o->foreignHandle()) return nb::borrow(static_cast<PyObject*>(h));
            if (auto digits = host::bigIntegerText(v)) {
                // Past the host's digit limit, int() refuses it as json.loads does.
                PyObject* n = PyLong_FromString(digits->c_str(), nullptr, 10);
                if (!n) throw nb::python_error();
                return nb::steal(n);
            }
            if (auto* groups = dynamic_cast<const RealGroups*>(o.get())) return listsOf(*groups);
            if (auto* record = dynamic_cast<const TreeRecord*>(o.get())) return fromValue(record->tree());
            return nb::cast(o);
        }
    }
    return nb::none();
}

// The core's enumeration arguments that are neither integers nor members,
// looked up by the enumeration's own call (memberByCall, enums.hpp) on the
// value as Python has it.
void installMemberLookup() {
    host::setMemberLookup([](const EnumInfo& type, const Value& v) -> std::optional<std::int64_t> {
        CallingPython py;
        return memberByCall(enumType(py, &type), fromValue(v));
    });
}

}  // namespace orvanta::py
