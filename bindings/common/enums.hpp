// One line binds an enumeration declared with ORVANTA_ENUM: Integer kinds
// become IntEnum, Flag kinds IntFlag, Set kinds Flag, Plain kinds Enum. A
// member that repeats an earlier member's value is that member under a second
// name, as in a Python enumeration.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/calling_python.hpp"
#include "interp/interp.hpp"
#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/enum_registry.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// The members of the bound enumerations whose Python objects are no int
// (Enum and Flag kinds), each with its number: recorded as the class is
// made, so that an argument that is one of them is read without the enum
// module's `value` property (Python code). Read and written with the
// interpreter lock; the classes, and so their members, live as long as the
// process.
inline std::vector<std::pair<PyObject*, std::int64_t>>& boundMembers() {
    static auto* members = new std::vector<std::pair<PyObject*, std::int64_t>>();
    return *members;
}

// The number an enumeration member of the bindings stands for. An integer
// member (IntEnum, IntFlag) is its number, read from int's own storage; a
// member of a bound enumeration is looked up among those recorded; any
// other (a combination of flags the enum module made on the fly) is read
// through its `value`, guarded (CallingPython), whose errors, a handler's
// KeyboardInterrupt included, are the caller's. nullopt for a value that is
// no 64-bit integer.
inline std::optional<std::int64_t> memberNumber(nb::handle member) {
    PyObject* o = member.ptr();
    if (!PyLong_Check(o)) {
        for (const auto& [m, n] : boundMembers())
            if (m == o) return n;
    }
    nb::object number = nb::borrow(member);
    if (!PyLong_Check(o)) {
        CallingPython py;
        number = py.memberValue(member);
        if (!PyLong_Check(number.ptr())) return std::nullopt;
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

// The number of the member an enumeration's own call makes of `value`
// (`cls(value)`, public API: 0.0, Fraction(0, 1) and Decimal('0') are the
// member 0 as they are to the enumeration), for an argument that is neither
// a plain int nor a member, which take a quicker route. What the call
// refuses raises the call's own exception, kind and message; the number the
// member holds is the caller's to judge, as a plain int's would be (nullopt
// only for a value that is no 64-bit integer). Every enumeration argument
// of the bindings (enumMember, args.hpp) and of the core
// (host::memberNumber) is looked up here; the caller holds the interpreter.
inline std::optional<std::int64_t> memberByCall(nb::handle cls, nb::handle value) {
    CallingPython py;
    return memberNumber(py.call(cls, value));
}

namespace detail {

template <class E, class... Kind>
nb::enum_<E> enumClass(nb::handle scope, const char* name, const char* doc, const Kind&... kind) {
    if (doc) return nb::enum_<E>(scope, name, doc, kind...);
    return nb::enum_<E>(scope, name, kind...);
}

}  // namespace detail

// The enumeration's class, made by nanobind (nb::enum_, Python's functional
// enum API).
template <RegisteredEnum E>
nb::object bindEnum(nb::handle scope, const char* doc = nullptr) {
    const EnumInfo& info = enumInfo<E>();
    nb::enum_<E> e = [&] {
        switch (info.kind) {
            case EnumKind::Flag: return detail::enumClass<E>(scope, info.name, doc, nb::is_flag(), nb::is_arithmetic());
            case EnumKind::Set: return detail::enumClass<E>(scope, info.name, doc, nb::is_flag());
            case EnumKind::Integer: return detail::enumClass<E>(scope, info.name, doc, nb::is_arithmetic());
            case EnumKind::Plain: break;
        }
        return detail::enumClass<E>(scope, info.name, doc);
    }();
    bool hasText = false;
    for (const auto& m : info.members) {
        hasText = hasText || m.text;
        const EnumMember* first = info.byValue(m.value);
        if (first == &m) {
            e.value(m.name, static_cast<E>(m.value));
            if (info.kind == EnumKind::Plain || info.kind == EnumKind::Set)
                boundMembers().emplace_back(nb::cast(static_cast<E>(m.value)).ptr(), m.value);
        } else {
            // A second name of the same member object, as the enum module
            // makes one.
            nb::object member = e.attr(first->name);
            interp::addEnumAlias(e.ptr(), m.name, member.ptr());
        }
    }
    if (hasText) {
        // Members with a text of their own print as it; the others keep the
        // enumeration's usual form.
        nb::object plain = e.attr("__str__");
        e.attr("__str__") = nb::cpp_function(
            [&info, plain](nb::handle self) -> nb::object {
                const std::optional<std::int64_t> n = memberNumber(self);
                const EnumMember* m = n ? info.byValue(*n) : nullptr;
                if (m && m->text) return nb::str(m->text);
                return plain(self);
            },
            nb::is_method());
    }
    registerEnum(info);
    return e;
}

}  // namespace orvanta::py
