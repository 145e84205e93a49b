// One line binds an enumeration declared with ORVANTA_ENUM: Integer kinds
// become IntEnum, Flag kinds IntFlag, Set kinds Flag, Plain kinds Enum. A
// member that repeats an earlier member's value is that member under a second
// name, as in a Python enumeration.
#pragma once

#include <nanobind/nanobind.h>

#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/enum_registry.hpp"

namespace orvanta::py {

namespace nb = nanobind;

template <RegisteredEnum E>
nb::enum_<E> bindEnum(nb::handle scope, const char* doc = nullptr) {
    const EnumInfo& info = enumInfo<E>();
    auto make = [&]() {
        switch (info.kind) {
            case EnumKind::Flag: return nb::enum_<E>(scope, info.name, nb::is_flag(), nb::is_arithmetic(), doc);
            case EnumKind::Set: return nb::enum_<E>(scope, info.name, nb::is_flag(), doc);
            case EnumKind::Integer: return nb::enum_<E>(scope, info.name, nb::is_arithmetic(), doc);
            case EnumKind::Plain: break;
        }
        return nb::enum_<E>(scope, info.name, doc);
    };
    nb::enum_<E> e = make();
    bool hasText = false;
    for (const auto& m : info.members) {
        hasText = hasText || m.text;
        const EnumMember* first = info.byValue(m.value);
        if (first == &m) {
            e.value(m.name, static_cast<E>(m.value));
            continue;
        }
        nb::object member = e.attr(first->name);
        nb::setattr(e, m.name, member);
        e.attr("_member_map_")[m.name] = member;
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
