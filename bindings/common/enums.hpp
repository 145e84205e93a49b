// One line binds an enumeration declared with ORVANTA_ENUM: Integer kinds
// become IntEnum, Flag kinds IntFlag, Set kinds Flag, Plain kinds Enum. A
// member that repeats an earlier member's value is that member under a second
// name, as in a Python enumeration.
#pragma once

#include <nanobind/nanobind.h>

#include <type_traits>

#include "common/enum_type.hpp"
#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/enum_registry.hpp"

namespace orvanta::py {

namespace nb = nanobind;

// The enumeration's class, as nb::enum_<E> makes it (same flags, same
// registration), made through makeEnumType.
template <RegisteredEnum E>
nb::object bindEnum(nb::handle scope, const char* doc = nullptr) {
    namespace nbd = nb::detail;
    const EnumInfo& info = enumInfo<E>();
    nbd::enum_data_init ed{};
    ed.type = &typeid(E);
    ed.scope = scope.ptr();
    ed.name = info.name;
    ed.docstr = doc;
    ed.flags = NB_ABI_MINOR_TAG |
               (std::is_signed_v<std::underlying_type_t<E>> ? (std::uint32_t)nbd::enum_flags::is_signed : 0u);
    switch (info.kind) {
        case EnumKind::Flag:
            ed.flags |= (std::uint32_t)nbd::enum_flags::is_flag | (std::uint32_t)nbd::enum_flags::is_arithmetic;
            break;
        case EnumKind::Set: ed.flags |= (std::uint32_t)nbd::enum_flags::is_flag; break;
        case EnumKind::Integer: ed.flags |= (std::uint32_t)nbd::enum_flags::is_arithmetic; break;
        case EnumKind::Plain: break;
    }
    nb::object e = makeEnumType(ed);
    EnumMembers members(e, info.members.size());
    bool hasText = false;
    for (const auto& m : info.members) {
        hasText = hasText || m.text;
        const EnumMember* first = info.byValue(m.value);
        if (first == &m)
            members.add(m.name, (std::int64_t) static_cast<E>(m.value));
        else
            members.alias(m.name, first->name);
    }
    if (hasText) {
        // Members with a text of their own print as it; the others keep the
        // enumeration's usual form.
        nb::object plain = e.attr("__str__");
        e.attr("__str__") = nb::cpp_function(
            [&info, plain](nb::handle self) -> nb::object {
                const EnumMember* m = info.byValue(nb::cast<std::int64_t>(self.attr("value")));
                if (m && m->text) return nb::str(m->text);
                return plain(self);
            },
            nb::is_method());
    }
    registerEnum(info);
    return e;
}

}  // namespace orvanta::py
