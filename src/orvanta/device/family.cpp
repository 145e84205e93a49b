/*
 * Keeps the process-wide list of family rows, which load-time FamilyRow objects append to, and
 * answers every lookup by scanning each row's classes in order for the type number. familyOf finds
 * the owning row, familyClassName finds the class name inside it, and dfuCapable combines the
 * family's flag with the class's flag. modelFamily builds a row whose factory picks the builder
 * for the requested type from a map.
 */
#include "orvanta/device/family.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::device {

namespace {

// Filled by static initialisers while the library loads, read-only after.
// A deque: rows handed out stay where they are.
std::deque<Family>& rows() {
    // Allocated on first use and never freed, so static initialisers in other files can add rows
    // whatever order they run in, and the list survives static destruction.
    static auto* r = new std::deque<Family>();
    return *r;
}

}  // namespace

FamilyRow::FamilyRow(Family family) {
    for (const auto& c : family.classes) {
        // Each type is checked only against rows already added, before this row is appended.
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

bool dfuCapable(std::int64_t devType) {
    const Family* family = familyOf(devType);
    // An unregistered type returns true. A family flag of false returns false whatever its classes
    // say. Otherwise the matching class's own flag decides.
    if (!family) return true;
    if (!family->dfuCapable) return false;
    for (const auto& c : family->classes)
        if (static_cast<std::int64_t>(c.type) == devType) return c.dfuCapable;
    return true;
}

Family modelFamily(std::string_view name, std::string_view module, const std::vector<ModelClass>& classes) {
    Family family{name, module, {}, DevInterface::LAN, /*dfuCapable=*/true, nullptr};
    std::map<std::int64_t, DeviceFactory> byType;
    for (const ModelClass& c : classes) {
        family.classes.push_back({c.type, c.name, c.dfuCapable});
        // A repeated type keeps the builder of its last entry, while both entries stay listed in
        // classes.
        byType[static_cast<std::int64_t>(c.type)] = c.make;
    }
    // byType is captured by value, so the factory owns its own copy of the map after this function
    // returns.
    family.factory = [byType](const std::string& sn, const std::string& address, std::int64_t devType,
                              std::shared_ptr<comm::DevConnection> connection) -> std::shared_ptr<Device> {
        auto it = byType.find(devType);
        if (it == byType.end()) throw ValueError("No device class for the device type " + pyfmt::repr(devType));
        return it->second(sn, address, devType, std::move(connection));
    };
    return family;
}

}  // namespace orvanta::device
