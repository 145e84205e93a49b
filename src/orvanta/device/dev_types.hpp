// Bring-up states, and the classes that Python registers for a device type in
// place of its family's (the families' own rows are in family.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvanta/base/enum_info.hpp"
#include "orvanta/public/dev_type.hpp"

namespace orvanta {

// Ordered: a device has reached a state when its own is at least as high.
// "Below ST_COMM" is the absence of a state.
#define ORVANTA_DEVINITSTATE_MEMBERS(X) \
    X(ST_COMM, 1) X(ST_DEV_INIT, 2) X(ST_CALI_TABLE, 3) X(ST_AAKIT_TABLE, 4) X(ST_INIT_OK, 5)
ORVANTA_ENUM(DevInitState, ORVANTA_DEVINITSTATE_MEMBERS)

}  // namespace orvanta

namespace orvanta::device {

struct DevClassInfo {
    std::string_view module;  // full module path, e.g. "orvanta.vyxdev.DevVesk"
    std::string_view className;
};

// The class serving a type number: one registered from Python, else the
// family's; nullopt when neither exists.
std::optional<DevClassInfo> devClassInfo(std::int64_t devType);
// Only a class registered from Python.
std::optional<DevClassInfo> pythonDevClass(std::int64_t devType);

// A class registered for a type in place of the built-in one, until it is
// unregistered (tests stand their own device classes in this way). The texts
// stay valid for the life of the process.
void registerDevClass(std::int64_t devType, std::string module, std::string className);
// False when nothing was registered for the type.
bool unregisterDevClass(std::int64_t devType);

}  // namespace orvanta::device
