// One line binds an enumeration declared with ORVANTA_ENUM: Integer kinds
// become IntEnum, Flag kinds IntFlag, Plain kinds Enum.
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
            case EnumKind::Integer: return nb::enum_<E>(scope, info.name, nb::is_arithmetic(), doc);
            case EnumKind::Plain: break;
        }
        return nb::enum_<E>(scope, info.name, doc);
    };
    nb::enum_<E> e = make();
    for (const auto& m : info.members) e.value(m.name, static_cast<E>(m.value));
    registerEnum(info);
    return e;
}

}  // namespace orvanta::py
