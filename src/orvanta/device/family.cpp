#include "orvanta/device/family.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>

namespace orvanta::device {

namespace {

// Filled by static initialisers while the library loads, read-only after.
// A deque: rows handed out stay where they are.
std::deque<Family>& rows() {
    static auto* r = new std::deque<Family>();
    return *r;
}

}  // namespace

FamilyRow::FamilyRow(Family family) {
    for (const auto& c : family.classes) {
        if (const Family* other = familyOf(static_cast<std::int64_t>(c.type))) {
            // Two rows for one type is a build mistake; stop at load time.
            std::fprintf(stderr, "orvanta: device type %lld is claimed by two families (%.*s, %.*s)\n",
                         static_cast<long long>(c.type), static_cast<int>(other->name.size()), other->name.data(),
                         static_cast<int>(family.name.size()), family.name.data());
            std::abort();
        }
    }
    rows().push_back(std::move(family));
}

const Family* familyOf(std::int64_t devType) {
    for (const auto& f : rows())
        for (const auto& c : f.classes)
            if (static_cast<std::int64_t>(c.type) == devType) return &f;
    return nullptr;
}

std::string_view familyClassName(const Family& family, std::int64_t devType) {
    for (const auto& c : family.classes)
        if (static_cast<std::int64_t>(c.type) == devType) return c.className;
    return {};
}

}  // namespace orvanta::device
