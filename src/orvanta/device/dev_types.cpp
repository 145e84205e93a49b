/*
 * Defines the enum tables for device types and bring-up states, and keeps a process-wide registry
 * of the classes Python sets for a device type in place of the family's. Registrations and lookups
 * take the registry's mutex, and module and class texts are interned so the string_views handed
 * out keep pointing at live text. devClassInfo asks this registry first and falls back to the
 * family table.
 */
#include "orvanta/device/dev_types.hpp"

#include "orvanta/device/family.hpp"

#include <map>
#include <mutex>
#include <set>

namespace orvanta {

namespace {
constexpr const char* kModule = "orvanta.vyxdev.device";
}

ORVANTA_ENUM_TABLE(VYXDevType, kModule, EnumKind::Integer, ORVANTA_VYXDEVTYPE_MEMBERS)
ORVANTA_ENUM_TABLE(DevInitState, kModule, EnumKind::Integer, ORVANTA_DEVINITSTATE_MEMBERS)

}  // namespace orvanta

namespace orvanta::device {

namespace {

struct Registered {
    std::mutex mutex;
    std::set<std::string, std::less<>> texts;  // never shrinks: views handed out stay valid
    std::map<std::int64_t, DevClassInfo> classes;

    // A duplicate text finds the element already in the set, so each distinct text is stored once;
    // set nodes never move, so views into them stay valid.
    std::string_view intern(std::string s) { return *texts.insert(std::move(s)).first; }
};

Registered& registered() {
    // Allocated once and never destroyed, so the interned texts outlive every caller.
    static auto* r = new Registered();
    return *r;
}

}  // namespace

void registerDevClass(std::int64_t devType, std::string module, std::string className) {
    auto& r = registered();
    std::lock_guard lock(r.mutex);
    // Registering a type again replaces its entry; the old texts stay interned.
    r.classes[devType] = DevClassInfo{r.intern(std::move(module)), r.intern(std::move(className))};
}

bool unregisterDevClass(std::int64_t devType) {
    auto& r = registered();
    std::lock_guard lock(r.mutex);
    // Only the class entry goes; its texts remain in the set.
    return r.classes.erase(devType) > 0;
}

std::optional<DevClassInfo> pythonDevClass(std::int64_t devType) {
    auto& r = registered();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(devType);
    if (it != r.classes.end()) return it->second;
    return std::nullopt;
}

std::optional<DevClassInfo> devClassInfo(std::int64_t devType) {
    // A class registered from Python wins over the family's built-in class for the same type
    // number.
    if (auto registered = pythonDevClass(devType)) return registered;
    if (const Family* f = familyOf(devType)) return DevClassInfo{f->module, familyClassName(*f, devType)};
    return std::nullopt;
}

}  // namespace orvanta::device
