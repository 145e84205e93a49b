// The binding kit: argument casters every module shares, and the operation
// wrapper that lets go of the interpreter lock, so that a .def is one line:
//     .def("queryFWVer", py::op(&Dev::queryFWVer))
// Casters run with the lock held (they read Python objects); the wrapped
// operation runs without it, since any operation may wait on an instrument.
// On a device the wrapped operation also holds the device's own lock, taken
// after the interpreter lock is let go (DeviceCall).
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <variant>
#include <string>
#include <type_traits>
#include <utility>

#include "common/calling_python.hpp"
#include "common/checked_cast.hpp"
#include "common/enums.hpp"
#include "common/release.hpp"
#include "common/sequence_snapshot.hpp"
#include "common/value_caster.hpp"
#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/device/device.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// nanobind's casters of std::optional, std::vector and the other standard
// wrappers cannot raise (noexcept), but the Value caster inside one raises
// for a value it refuses (too deep, circular): that would end the process.
// A Value is taken whole (its own caster raises to the caller), an optional
// one as OptionalValue (below), a list of them as one Value.
template <class T>
struct ValueInside : std::is_same<T, Value> {};
template <template <class...> class W, class... T>
struct ValueInside<W<T...>> : std::disjunction<ValueInside<std::decay_t<T>>...> {};
template <class T, std::size_t N>
struct ValueInside<std::array<T, N>> : ValueInside<std::decay_t<T>> {};
template <class A>
inline constexpr bool kCastable = std::is_same_v<std::decay_t<A>, Value> || !ValueInside<std::decay_t<A>>::value;
#define ORVANTA_NOT_CASTABLE "a Value inside a standard wrapper: take it as OptionalValue or a whole Value"

// ---- calls into a device --------------------------------------------------------

// One call into a device from Python: the interpreter lock is let go first,
// then the device's lock is taken; on leaving, the device's lock is given
// back before the interpreter lock is taken again. Never the other order: the
// holder of a device lock takes the interpreter for a hook or a log line.
class DeviceCall {
public:
    explicit DeviceCall(const device::Device& d) : held_(d.lockOrThrow()) {}
    DeviceCall(const DeviceCall&) = delete;
    DeviceCall& operator=(const DeviceCall&) = delete;

private:
    Released release_;  // declared first: let go before the device lock is waited for
    device::Device::Lock held_;
};

// What an operation of `C` runs under: the device call on a device, the
// interpreter let go on anything else.
template <class C>
struct CallGuard {
    Released release;
    explicit CallGuard(const C&) {}
};
template <class C>
    requires std::is_base_of_v<device::Device, C>
struct CallGuard<C> : DeviceCall {
    explicit CallGuard(const C& d) : DeviceCall(d) {}
};

// Runs fn() as one call into the device: for the hand-written bindings that
// read their arguments first, as `op` does.
template <class Fn>
decltype(auto) onDevice(const device::Device& d, Fn&& fn) {
    DeviceCall call(d);
    return std::forward<Fn>(fn)();
}

// A read-write attribute of a device: the getter copies the value out under
// the device's lock and converts it after (with the interpreter); the setter
// takes the converted value and stores it under the lock.
template <class C, class R>
auto getter(R (C::*fn)() const) {
    using T = std::decay_t<R>;
    return [fn](const C& d) -> T {
        std::optional<T> out;
        {
            DeviceCall call(d);
            out.emplace((d.*fn)());
        }
        return std::move(*out);
    };
}

template <class C, class A>
auto setter(void (C::*fn)(A)) {
    using T = std::decay_t<A>;
    static_assert(kCastable<T>, ORVANTA_NOT_CASTABLE);
    return [fn](C& d, Param<T> value) {
        DeviceCall call(d);
        (d.*fn)(passOn<T>(value));
    };
}

// ---- the operation wrapper ------------------------------------------------------

template <class C, class R, class... A>
auto op(R (C::*fn)(A...)) {
    static_assert((kCastable<A> && ...), ORVANTA_NOT_CASTABLE);
    return [fn](C& self, Param<A>... args) -> R {
        CallGuard<C> guard(self);
        return (self.*fn)(passOn<A>(args)...);
    };
}

template <class C, class R, class... A>
auto op(R (C::*fn)(A...) const) {
    static_assert((kCastable<A> && ...), ORVANTA_NOT_CASTABLE);
    return [fn](const C& self, Param<A>... args) -> R {
        CallGuard<C> guard(self);
        return (self.*fn)(passOn<A>(args)...);
    };
}

// An operation of a second C++ base of a device class (a mixin such as the
// beam switch controller), bound on the device class itself: nanobind binds
// one C++ base per class, so the mixin's members are not reached through a
// bound base. Runs as op does, under the device's lock.
template <class Mixin, class R, class... A>
auto mixinOp(R (Mixin::*fn)(A...)) {
    return [fn](device::Device& d, A... args) -> R {
        Mixin& m = dynamic_cast<Mixin&>(d);
        DeviceCall call(d);
        return (m.*fn)(std::forward<A>(args)...);
    };
}

// Parameters that an operation takes in its own way: `Truth` is any object, by its
// truth value; `Truncated` any int or float, truncated toward zero (text and
// other objects are refused with a TypeError before the operation runs). An
// operation declared with bool / int64 parameters binds with them through
// opWith, one wrapper type per parameter (the C++ type itself where nothing
// differs):  .def("getChannelCount", py::opWith<py::Truth>(&Lumo::getChannelCount))
struct Truth {
    bool value = false;
    operator bool() const { return value; }
};
struct Truncated {
    std::int64_t value = 0;
    operator std::int64_t() const { return value; }
};

// A parameter of an opWith row that takes any object and is read by one of
// the casters below before the operation runs (see "kit parameters"). The
// object is borrowed: it lives as long as the call's arguments.
struct ObjectParam {
    nb::handle object;
};

// What a parameter of the operation is given: a kit parameter (below) is
// read from its object here, with the interpreter still held, so that a
// refusal is raised before the operation lets go of it.
template <class A, class W>
std::decay_t<A> argValue(W&& w) {
    if constexpr (std::is_base_of_v<ObjectParam, std::decay_t<W>>) return std::decay_t<A>(w.get());
    else return static_cast<std::decay_t<A>>(std::forward<W>(w));
}

template <class C, class R, class... A, class... W>
R callWith(C& self, R (C::*fn)(A...), W&&... given) {
    std::tuple<std::decay_t<A>...> values{argValue<A>(std::forward<W>(given))...};
    CallGuard<std::remove_const_t<C>> guard(self);
    return std::apply([&](auto&... v) -> R { return (self.*fn)(static_cast<A&&>(v)...); }, values);
}

template <class C, class R, class... A, class... W>
R callWith(const C& self, R (C::*fn)(A...) const, W&&... given) {
    std::tuple<std::decay_t<A>...> values{argValue<A>(std::forward<W>(given))...};
    CallGuard<C> guard(self);
    return std::apply([&](auto&... v) -> R { return (self.*fn)(static_cast<A&&>(v)...); }, values);
}

template <class... W, class C, class R, class... A>
auto opWith(R (C::*fn)(A...)) {
    static_assert(sizeof...(W) == sizeof...(A), "one wrapper type per parameter");
    static_assert((kCastable<W> && ...), ORVANTA_NOT_CASTABLE);
    return [fn](C& self, W... args) -> R { return callWith(self, fn, std::move(args)...); };
}

template <class... W, class C, class R, class... A>
auto opWith(R (C::*fn)(A...) const) {
    static_assert(sizeof...(W) == sizeof...(A), "one wrapper type per parameter");
    static_assert((kCastable<W> && ...), ORVANTA_NOT_CASTABLE);
    return [fn](const C& self, W... args) -> R { return callWith(self, fn, std::move(args)...); };
}

// A property setter whose value is a kit parameter (or any C++ type), read
// before the device's lock is taken: .def_prop_rw("_freq", getter(...), setterWith<Number<"_freq">>(&Lumo::setFreq))
template <class W, class C, class A>
auto setterWith(void (C::*fn)(A)) {
    static_assert(kCastable<W>, ORVANTA_NOT_CASTABLE);
    return [fn](C& d, W given) {
        std::decay_t<A> value = argValue<A>(std::move(given));
        DeviceCall call(d);
        (d.*fn)(std::move(value));
    };
}

// ---- casters -------------------------------------------------------------------

// Text and nothing else: no bytes, no object that merely converts to text.
inline std::string strictText(nb::handle v, const char* name) {
    if (!PyUnicode_Check(v.ptr()))
        throw TypeError(std::string(name) + " must be str, not " + Py_TYPE(v.ptr())->tp_name);
    return utf8(v);
}

inline std::optional<std::string> optionalText(nb::handle v, const char* name) {
    if (v.is_none()) return std::nullopt;
    return strictText(v, name);
}

// A path: text or an object whose file-system form is text (os.fspath),
// in the bytes the file system is given (os.fsencode: names read from the
// disk that are no UTF-8 come back as themselves; other text it cannot
// encode raises). Bytes are no path here. A NUL inside is kept: for a
// caller whose own creation reports an invalid path as its failure.
inline std::string pathBytes(nb::handle v) {
    CallingPython py;
    nb::object p = py.callMethod(py.import("os"), "fspath", v);
    if (!PyUnicode_Check(p.ptr())) throw TypeError("a path must be text");
    nb::object raw = nb::steal(PyUnicode_EncodeFSDefault(p.ptr()));
    if (!raw.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(raw.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(raw.ptr())));
}

// pathBytes with a NUL inside refused as open() refuses it: the file system
// would take the name as ending there.
inline std::string pathText(nb::handle v) {
    std::string path = pathBytes(v);
    if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    return path;
}

// A path given as text alone (no os.PathLike), named in the refusal.
inline std::string strictPath(nb::handle v, const char* name) {
    if (!PyUnicode_Check(v.ptr()))
        throw TypeError(std::string(name) + " must be str, not " + Py_TYPE(v.ptr())->tp_name);
    return pathText(v);
}

// A path the core holds, as Python reads one from the disk (os.fsdecode):
// bytes that are no UTF-8 come back as the surrogates fsencode takes again.
inline nb::str pathStr(std::string_view path) {
    PyObject* s = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

// A path or None, which reads as no path (empty) for a caller that refuses
// an empty one in its own words.
inline std::string pathOrNone(nb::handle v) { return v.is_none() ? std::string() : pathText(v); }

// Any value from Python, or none.
inline std::optional<Value> optionalValue(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    return toValue(h);
}

// E's Python type once bound, or nullptr: looked up in nanobind's type map
// until it is found, then kept (a bound type lives as long as the process).
template <class E>
PyTypeObject* boundEnumType() {
    static PyTypeObject* bound = nullptr;
    if (!bound) bound = reinterpret_cast<PyTypeObject*>(nb::type<E>().ptr());
    return bound;
}

// An object of E's own class as the member it is, read as memberNumber
// reads it: nanobind's cast of a flag member runs the Python-level `value`
// property instead (and drops what that raises, a Ctrl-C included). nullopt
// for an object of any other class, or no member.
template <class E>
std::optional<E> ownMember(nb::handle h) {
    if (Py_TYPE(h.ptr()) != boundEnumType<E>()) return std::nullopt;
    const std::optional<std::int64_t> n = memberNumber(h);
    if (!n) return std::nullopt;
    if (auto e = enumFromValue<E>(*n)) return e;
    // A combination of flags the enum module made: any bits, as nanobind
    // takes them.
    if (enumInfo<E>().isFlag()) return static_cast<E>(*n);
    return std::nullopt;
}

// A member of E, or the integer value of one (bool is no integer here);
// nullopt for anything else, so the caller words its own refusal.
template <class E>
std::optional<E> enumOrInt(nb::handle h) {
    if (Py_TYPE(h.ptr()) == boundEnumType<E>()) return ownMember<E>(h);
    E e;
    if (nb::try_cast<E>(h, e)) return e;
    if (PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) PyErr_Clear();
        else if (!overflow) return enumFromValue<E>(static_cast<std::int64_t>(v));
    }
    return std::nullopt;
}

// A number as the host has it: an integer (not a bool) or a real, kept as
// the kind it is, so the core's arithmetic stays the host's.
inline Value numberArg(nb::handle h, const char* name) {
    PyObject* o = h.ptr();
    if (PyLong_Check(o) && !PyBool_Check(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow) throw nb::value_error((std::string(name) + " is out of range").c_str());
        return Value(static_cast<std::int64_t>(v));
    }
    if (PyFloat_Check(o)) return Value(PyFloat_AsDouble(o));
    throw TypeError(std::string(name) + " must be a number, not " + Py_TYPE(o)->tp_name);
}

// An enumeration argument: the member of E that E(h) gives. A plain int and
// a member of E take the quick route (enumOrInt); any other value is looked
// up by E's own call (memberByCall), whose refusal is raised as it is.
// nullopt for a number E's table does not hold, for the caller's refusal.
template <class E>
std::optional<E> enumMember(nb::handle h) {
    PyObject* o = h.ptr();
    PyTypeObject* type = boundEnumType<E>();
    if (!type || PyLong_CheckExact(o) || Py_TYPE(o) == type) return enumOrInt<E>(h);
    auto n = memberByCall(reinterpret_cast<PyObject*>(type), h);
    if (!n) return std::nullopt;
    return enumFromValue<E>(*n);
}

// A member of E or the integer of one, or what E's own call takes for one;
// ValueError as the enumeration's own conversion words it otherwise.
template <class E>
E enumArg(nb::handle h) {
    if (auto e = enumMember<E>(h)) return *e;
    throw ValueError(nb::cast<std::string>(nb::repr(h)) + " is not a valid " + enumInfo<E>().name);
}

// None, or what enumArg takes.
template <class E>
std::optional<E> optionalEnumArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    return enumArg<E>(h);
}

// A mode of either RF kind as the member given, or a plain integer as
// itself; nullopt for anything else, so the caller words its own refusal.
// `convert` lets an integer-like object that names a member count as that
// member, as nanobind's own enumeration conversion does.
using AnyRFMode = std::variant<RFMode, CellRFMode, std::int64_t>;
inline std::optional<AnyRFMode> anyRFMode(nb::handle h, bool convert) {
    RFMode rf;
    if (nb::try_cast<RFMode>(h, rf, convert)) return rf;
    CellRFMode cell;
    if (nb::try_cast<CellRFMode>(h, cell, convert)) return cell;
    if (PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr())) return castAs<std::int64_t>(h, "rf_mode", "int");
    return std::nullopt;
}

// An integer or a real as the host has it, kept as the kind it is; a bool
// and anything else are refused as `name`'s TypeError.
inline Value hostNumber(nb::handle h, const char* name) {
    if (PyBool_Check(h.ptr()) || !(PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr())))
        throw TypeError(std::string(name) + " must be an integer or a float");
    return toValue(h);
}

// A list, or none.
inline std::optional<Value> listOrNone(nb::handle h, const char* name) {
    if (h.is_none()) return std::nullopt;
    if (!PyList_Check(h.ptr())) throw TypeError(std::string(name) + " must be a list or None");
    return toValue(h);
}

// ---- kit parameters --------------------------------------------------------------

// Parameters of an opWith row read by the casters above:
//     .def("_syncBeamPatternTable", opWith<EnumOrInt<RFMode>, Truncated, Truncated>(&Lumo::syncBeamPatternTable), ...)

// The parameter's name, where a refusal names it: Number<"freq">.
template <std::size_t N>
struct ParamName {
    char text[N];
    constexpr ParamName(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// Any value or None, as optionalValue reads it.
struct OptionalValue : ObjectParam {
    std::optional<Value> get() const { return optionalValue(object); }
};

// Each says in `TypeName` what the stubs and help() show it takes (a
// parameter bound with .none() adds "| None" itself).
template <class E>
struct EnumOrInt : ObjectParam {
    static constexpr auto TypeName = nb::detail::make_caster<E>::Name + nb::detail::const_name(" | int");
    E get() const { return enumArg<E>(object); }
};
template <class E>
struct OptionalEnum : ObjectParam {
    static constexpr auto TypeName = nb::detail::make_caster<E>::Name + nb::detail::const_name(" | int");
    std::optional<E> get() const { return optionalEnumArg<E>(object); }
};
template <ParamName Name>
struct Number : ObjectParam {
    static constexpr auto TypeName = nb::detail::const_name("int | float");
    Value get() const { return hostNumber(object, Name.text); }
};
template <ParamName Name>
struct ListOrNone : ObjectParam {
    static constexpr auto TypeName = nb::detail::const_name("list");
    std::optional<Value> get() const { return listOrNone(object, Name.text); }
};
struct Path : ObjectParam {
    static constexpr auto TypeName = nb::detail::const_name("str | os.PathLike[str]");
    std::string get() const { return pathText(object); }
};

// Any object by its truth value: a bool, None or an int by its own, any
// other by its __bool__ or __len__, the guarded way.
inline bool truthArg(nb::handle h) {
    PyObject* o = h.ptr();
    if (PyBool_Check(o)) return o == Py_True;
    if (o == Py_None) return false;
    if (PyLong_CheckExact(o)) return PyObject_IsTrue(o) == 1;
    CallingPython py;
    return py.isTrue(h);
}

// A user delay of the send operations: None for the connection's default;
// a false third argument marks a line that may wait (queued on the web
// bridge, no pause elsewhere), a true one is the default; else seconds.
inline std::optional<double> delayArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (PyBool_Check(h.ptr())) return h.ptr() == Py_True ? std::nullopt : std::optional<double>(0.0);
    return castAs<double>(h, "user_delay", "a number or None");
}

// A command argument: integers and reals of derived types (enumerations of
// any module, numeric wrappers) count as the numbers they are, derived text
// types as their text, at the top level and inside lists (depth-bounded and
// cycle-checked like every value from Python).
inline Value commandArg(nb::handle h, Nesting& nesting) {
    PyObject* o = h.ptr();
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        OpenContainer open(nesting, h);
        Value::List items;
        for (nb::handle item : open.items()) items.push_back(commandArg(item, nesting));
        return Value(std::move(items), PyTuple_CheckExact(o));
    }
    if (PyUnicode_Check(o) && !PyUnicode_CheckExact(o)) return Value(utf8(h));
    if (PyLong_Check(o) && !PyLong_CheckExact(o) && !PyBool_Check(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return Value(static_cast<std::int64_t>(v));
        PyErr_Clear();
    }
    if (PyFloat_Check(o) && !PyFloat_CheckExact(o)) return Value(PyFloat_AsDouble(o));
    return toValue(h, nesting);
}

inline Value commandArg(nb::handle h) {
    Nesting nesting;
    return commandArg(h, nesting);
}

}  // namespace orvanta::py

namespace nanobind::detail {

// What a kit parameter is shown to take: its TypeName, else any object.
template <class T>
constexpr auto objectParamName() {
    if constexpr (requires { T::TypeName; }) return T::TypeName;
    else return const_name("object");
}

// Every kit parameter takes any object; its own caster reads it later.
template <class T>
    requires std::is_base_of_v<orvanta::py::ObjectParam, T>
struct type_caster<T> {
    NB_TYPE_CASTER(T, objectParamName<T>())

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        value.object = src;
        return true;
    }
    static handle from_cpp(const T& t, rv_policy, cleanup_list*) noexcept { return t.object.inc_ref(); }
};

template <>
struct type_caster<orvanta::py::Truth> {
    // Any object counts by its truth value; a flag is what callers mean.
    NB_TYPE_CASTER(orvanta::py::Truth, const_name("bool"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        int r = PyObject_IsTrue(src.ptr());
        if (r < 0) {
            PyErr_Clear();
            return false;
        }
        value.value = r == 1;
        return true;
    }
    static handle from_cpp(orvanta::py::Truth t, rv_policy, cleanup_list*) noexcept {
        return handle(t.value ? Py_True : Py_False).inc_ref();
    }
};

template <>
struct type_caster<orvanta::py::Truncated> {
    NB_TYPE_CASTER(orvanta::py::Truncated, const_name("int | float"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        PyObject* o = src.ptr();
        if (PyLong_Check(o)) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
            if (overflow || (v == -1 && PyErr_Occurred())) {
                PyErr_Clear();
                return false;
            }
            value.value = v;
            return true;
        }
        if (PyFloat_Check(o)) {
            const double d = PyFloat_AsDouble(o);
            // Beyond the integers a C++ operation can take, or not a number at all.
            if (!(d > -9.2e18 && d < 9.2e18)) return false;
            value.value = static_cast<std::int64_t>(d);
            return true;
        }
        return false;
    }
    static handle from_cpp(orvanta::py::Truncated t, rv_policy, cleanup_list*) noexcept {
        return PyLong_FromLongLong(t.value);
    }
};

}  // namespace nanobind::detail
