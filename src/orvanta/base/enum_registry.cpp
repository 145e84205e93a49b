/*
 * Keeps one map from "module:name" to each registered enumeration's table, guarded by a mutex so
 * that registration and lookup may run on any thread. A second registration under the same key
 * replaces the first.
 */
#include "orvanta/base/enum_registry.hpp"

#include <map>
#include <mutex>
#include <string>

namespace orvanta {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, const EnumInfo*, std::less<>> byName;
};
Registry& registry() {
    // Allocated and never freed, so the map is never destroyed, even during static destruction.
    static auto* r = new Registry();
    return *r;
}
std::string key(std::string_view module, std::string_view name) {
    std::string k(module);
    k += ':';
    k += name;
    return k;
}
}  // namespace

void registerEnum(const EnumInfo& info) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.byName[key(info.module, info.name)] = &info;
}

const EnumInfo* findEnum(std::string_view module, std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byName.find(key(module, name));
    return it == r.byName.end() ? nullptr : it->second;
}

}  // namespace orvanta
