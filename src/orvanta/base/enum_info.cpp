#include "orvanta/base/enum_info.hpp"

namespace orvanta {

const EnumMember* EnumInfo::byValue(std::int64_t v) const {
    for (const auto& m : members)
        if (m.value == v) return &m;
    return nullptr;
}

const EnumMember* EnumInfo::byName(std::string_view n) const {
    // Member names are C strings: each is compared up to the length asked
    // for and must end there, without measuring every name first.
    for (const auto& m : members) {
        std::size_t i = 0;
        while (i < n.size() && m.name[i] != '\0' && m.name[i] == n[i]) ++i;
        if (i == n.size() && m.name[i] == '\0') return &m;
    }
    return nullptr;
}

bool EnumInfo::isValid(std::int64_t v) const {
    if (byValue(v)) return true;
    if (!isFlag() || v < 0) return false;
    std::int64_t all = 0;
    for (const auto& m : members) all |= m.value;
    return (v & ~all) == 0;
}

std::string EnumInfo::memberNameOf(std::int64_t v) const {
    if (const EnumMember* m = byValue(v)) return m->name;
    if (isFlag()) {
        // Single-bit members, lowest bit first, as Python's Flag names them.
        std::string out;
        for (const auto& m : members) {
            if (m.value == 0 || (m.value & (m.value - 1)) != 0) continue;
            if ((v & m.value) == m.value) {
                if (!out.empty()) out += '|';
                out += m.name;
            }
        }
        if (!out.empty()) return out;
    }
    return std::to_string(v);
}

std::string EnumInfo::textOf(std::int64_t v) const {
    if (const EnumMember* m = byValue(v); m && m->text) return m->text;
    // Flag members print as their number (IntFlag); the bound integer
    // enumerations keep "Name.MEMBER".
    if (kind == EnumKind::Flag) return std::to_string(v);
    return std::string(name) + "." + memberNameOf(v);
}

std::string EnumInfo::reprOf(std::int64_t v) const {
    return "<" + std::string(name) + "." + memberNameOf(v) + ": " + std::to_string(v) + ">";
}

}  // namespace orvanta
