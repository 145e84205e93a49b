// What the fast-beam modules share: the record values as Python sees them
// (angle pairs as the angle records, the mode as a BeamMode member), and the
// adapter through which the keeper uses a record kind defined in Python.
// Header-only: beam_shapes, BeamTableKeeper and BeamSwitchController each
// include it.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "common/calling_python.hpp"
#include "common/value_caster.hpp"
#include "orvanta/fastbeam/records.hpp"

namespace orvanta::py::fastbeam {

namespace nb = nanobind;
namespace fb = ::orvanta::fastbeam;

inline constexpr const char* kShapesModule = "orvanta.vyxdev.modules.beam_shapes";

inline nb::handle publicRecord(const char* name) {
    static PyObject* thetaPhi = nb::module_::import_("orvanta.VYXPublic").attr("ThetaPhiAngle").inc_ref().ptr();
    static PyObject* azEl = nb::module_::import_("orvanta.VYXPublic").attr("AzElAngle").inc_ref().ptr();
    return std::string_view(name) == "ThetaPhiAngle" ? thetaPhi : azEl;
}

inline nb::handle beamModeType() {
    static PyObject* type = nb::module_::import_(kShapesModule).attr("BeamMode").inc_ref().ptr();
    return type;
}

// ---- values of the angle fields ------------------------------------------------

// A value of a plain kind (None, bool, int, float, str, each exactly),
// converted without running any Python code; false for any other.
inline bool plainValue(PyObject* o, Value& out) {
    if (o == Py_None) {
        out = Value();
    } else if (o == Py_True || o == Py_False) {
        out = Value(o == Py_True);
    } else if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        out = Value(static_cast<std::int64_t>(v));
    } else if (PyFloat_CheckExact(o)) {
        out = Value(PyFloat_AS_DOUBLE(o));
    } else if (PyUnicode_CheckExact(o)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(o, &size);
        if (!text) {
            PyErr_Clear();
            return false;
        }
        out = Value(std::string(text, static_cast<std::size_t>(size)));
    } else {
        return false;
    }
    return true;
}

// An angle record or a plain tuple of plain values, converted without
// running any Python code; false for anything else.
inline bool plainAngle(PyObject* o, Value& out) {
    using K = fb::AnglePair::Kind;
    static PyObject* const thetaPhi = publicRecord("ThetaPhiAngle").ptr();
    static PyObject* const azEl = publicRecord("AzElAngle").ptr();
    PyObject* t = reinterpret_cast<PyObject*>(Py_TYPE(o));
    K kind;
    if (t == thetaPhi) kind = K::ThetaPhi;
    else if (t == azEl) kind = K::AzEl;
    else if (t == reinterpret_cast<PyObject*>(&PyTuple_Type)) kind = K::Tuple;
    else return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(o);
    Value::List items(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!plainValue(PyTuple_GET_ITEM(o, i), items[static_cast<std::size_t>(i)])) return false;
    out = Value(std::make_shared<fb::AnglePair>(kind, std::move(items)));
    return true;
}

// An angle field's value: a tuple (the angle records included) or a list
// becomes an angle pair of its items; anything else stays as it is, for the
// field check to refuse.
inline Value angleValue(nb::handle h) {
    PyObject* o = h.ptr();
    Value plain;
    if (plainAngle(o, plain)) return plain;
    if (!PyTuple_Check(o) && !PyList_Check(o)) return toValue(h);
    using K = fb::AnglePair::Kind;
    K kind = PyList_Check(o) ? K::List : K::Tuple;
    if (PyObject_IsInstance(o, publicRecord("ThetaPhiAngle").ptr()) == 1) kind = K::ThetaPhi;
    else if (PyObject_IsInstance(o, publicRecord("AzElAngle").ptr()) == 1) kind = K::AzEl;
    Value::List items;
    for (nb::handle item : itemsOf(h)) items.push_back(toValue(item));
    return Value(std::make_shared<fb::AnglePair>(kind, std::move(items)));
}

inline bool isAngleField(std::string_view name) { return name == "theta_phi_deg" || name == "az_el_deg"; }

// A value of a record, back to Python.
inline nb::object recordValue(const Value& v) {
    auto pair = v.objectAs<fb::AnglePair>();
    if (!pair) return fromValue(v);
    nb::list items;
    for (const Value& i : pair->items()) items.append(fromValue(i));
    using K = fb::AnglePair::Kind;
    switch (pair->kind()) {
        case K::ThetaPhi: return publicRecord("ThetaPhiAngle")(*items);
        case K::AzEl: return publicRecord("AzElAngle")(*items);
        case K::List: return items;
        case K::Tuple: break;
    }
    return nb::tuple(items);
}

// A map handed to a record (a from_dict map, update_element's keywords):
// the angle fields' values become angle pairs. Any dict is taken.
inline Value::Map recordEntries(nb::handle dict) {
    // The usual map, of plain keys and values, is read in place: nothing
    // read runs Python code, so the map cannot change under the walk.
    if (PyDict_CheckExact(dict.ptr())) {
        Value::Map m;
        m.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict.ptr())));
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        bool plain = true;
        while (plain && PyDict_Next(dict.ptr(), &pos, &k, &v)) {
            Py_ssize_t size = 0;
            const char* text = PyUnicode_CheckExact(k) ? PyUnicode_AsUTF8AndSize(k, &size) : nullptr;
            if (!text) {
                PyErr_Clear();
                plain = false;
                break;
            }
            const std::string_view name(text, static_cast<std::size_t>(size));
            // Key and value made in their places: neither is moved once made.
            Value& value = m.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple()).second;
            plain = isAngleField(name) ? plainAngle(v, value) || plainValue(v, value) : plainValue(v, value);
        }
        if (plain) return m;
    }
    Nesting nesting;
    OpenContainer open(nesting, dict);
    Value::Map m;
    m.reserve(open.items().size());
    for (nb::handle pair : open.items()) {
        nb::handle k = PyTuple_GET_ITEM(pair.ptr(), 0), v = PyTuple_GET_ITEM(pair.ptr(), 1);
        Value key = toValue(k, nesting);
        const bool angle = key.isText() && isAngleField(key.asText());
        m.emplace_back(std::move(key), angle ? angleValue(v) : toValue(v, nesting));
    }
    return m;
}

inline Value recordMap(nb::handle dict) { return Value(recordEntries(dict)); }

// One keyword handed to a record by a call that made no dict of them (a raw
// call's), read as recordEntries reads an entry: plain where it can be.
inline void addRecordEntry(Value::Map& m, PyObject* key, PyObject* v) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_CheckExact(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
    if (!text) {
        PyErr_Clear();
        Value name = toValue(key);
        const bool angle = name.isText() && isAngleField(name.asText());
        m.emplace_back(std::move(name), angle ? angleValue(v) : toValue(v));
        return;
    }
    const std::string_view name(text, static_cast<std::size_t>(size));
    const bool angle = isAngleField(name);
    Value& value = m.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple()).second;
    if (angle ? plainAngle(v, value) || plainValue(v, value) : plainValue(v, value)) return;
    value = angle ? angleValue(v) : toValue(v);
}

// The mode field: a BeamMode member, or whatever else was given.
inline fb::ModeField modeField(nb::handle h) {
    nb::handle type = beamModeType();
    if (h.type().is(type)) {
        const std::string name = nb::cast<std::string>(h.attr("name"));
        return fb::ModeField{name == "THETA_PHI" ? fb::BeamMode::THETA_PHI : fb::BeamMode::AZ_EL, {}};
    }
    return fb::ModeField{std::nullopt, toValue(h)};
}

inline nb::object modeObject(const fb::ModeField& m) {
    if (m.member) return beamModeType().attr(*m.member == fb::BeamMode::THETA_PHI ? "THETA_PHI" : "AZ_EL");
    return fromValue(m.other);
}

// ---- a host object carried through the core ------------------------------------------

// A Python object the core hands back unchanged. Dropped with the
// interpreter held.
class HostObject final : public Object {
public:
    explicit HostObject(nb::handle h) : obj_(nb::borrow(h)) {}
    ~HostObject() override {
        if (!Py_IsInitialized()) {
            obj_.release();
            return;
        }
        py::CallingPython py;
        py.release(std::move(obj_));
    }
    std::string typeName() const override {
        py::CallingPython py;
        return nb::cast<std::string>(py.getAttr(obj_.type(), nb::str("__name__")));
    }
    void* foreignHandle() const override { return obj_.ptr(); }
    nb::handle object() const { return obj_; }

private:
    nb::object obj_;
};

inline nb::handle hostOf(const Value& v) {
    auto h = v.objectAs<HostObject>();
    if (!h) return nb::none();
    return h->object();
}

// ---- record kinds defined in Python ------------------------------------------------

// A record of a host-defined kind: the host's object, whose operations run
// with the interpreter held. The keeper hands it out as that very object.
class HostRecord final : public fb::BeamRecord {
public:
    explicit HostRecord(nb::handle obj) : obj_(std::make_shared<HostObject>(obj)) {}
    void updateElement(const fb::RecordArgs& a) override {
        py::CallingPython py;
        nb::object self = nb::borrow(obj_->object());  // kept while the host's code runs
        nb::handle kwargs = hostOf(a.host);
        if (kwargs.is_none()) {
            py.callMethod(self, "update_element");
        } else {
            // As a call's **kwargs: the method gets a dict of its own.
            nb::dict own = py.dictCopy(kwargs);
            py.callWith(py.getAttr(self, nb::str("update_element")), nb::tuple(), own);
        }
    }
    Value serialize() const override {
        py::CallingPython py;
        nb::object self = nb::borrow(obj_->object());
        return toValue(py.callMethod(self, "serialize"));
    }
    std::string typeName() const override { return obj_->typeName(); }
    void* foreignHandle() const override { return obj_->foreignHandle(); }

private:
    std::shared_ptr<HostObject> obj_;
};

// What the host's class gives back: a built-in record as itself, any other
// object as a host record.
inline fb::RecordPtr recordFrom(nb::handle made) {
    std::shared_ptr<fb::FbsPattern> fbs;
    if (nb::try_cast<std::shared_ptr<fb::FbsPattern>>(made, fbs) && fbs) return fbs;
    std::shared_ptr<fb::TdbsPattern> tdbs;
    if (nb::try_cast<std::shared_ptr<fb::TdbsPattern>>(made, tdbs) && tdbs) return tdbs;
    return std::make_shared<HostRecord>(made);
}

class HostRecordKind final : public fb::RecordKind {
public:
    explicit HostRecordKind(nb::handle cls)
        : cls_(std::make_shared<HostObject>(cls)), name_(nb::cast<std::string>(nb::getattr(cls, "__name__", nb::str("?")))) {}
    std::string name() const override { return name_; }
    fb::RecordPtr create(const Value& id) const override {
        py::CallingPython py;
        nb::object cls = nb::borrow(cls_->object());
        return recordFrom(py.callMethod(cls, "create", fromValue(id)));
    }
    fb::RecordPtr fromDict(const Value& data, const Value& host) const override {
        py::CallingPython py;
        nb::object cls = nb::borrow(cls_->object());
        nb::handle given = hostOf(host);
        return recordFrom(py.callMethod(cls, "from_dict", given.is_none() ? fromValue(data) : nb::borrow(given)));
    }
    nb::handle type() const { return cls_->object(); }

private:
    std::shared_ptr<HostObject> cls_;
    std::string name_;
};

}  // namespace orvanta::py::fastbeam
