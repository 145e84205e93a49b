// Device types, bring-up states and the table that says which class serves
// which type. Type numbers travel in discovery replies, scan entries and kit
// files, so they are fixed here once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvanta/base/enum_info.hpp"

namespace orvanta {

// No member is 0 (the scan parser's "unknown") or -1 (initDev's default), so
// every member tests true and a missing type never names one.
#define ORVANTA_VYXDEVTYPE_MEMBERS(X) \
    X(DEV_PELLIN_28A, 1)              \
    X(DEV_PELLIN_26A, 2)              \
    X(DEV_PELLIN_39A, 3)              \
    X(DEV_MIREL_28A, 4)               \
    X(DEV_MIREL_28A_KQ, 5)            \
    X(DEV_MIREL_26A, 6)               \
    X(DEV_MIREL_39A, 7)               \
    X(DEV_SARN_28A, 8)                \
    X(DEV_SARN_28A_KQ, 9)             \
    X(DEV_SARN_26A, 10)               \
    X(DEV_SARN_39A, 11)               \
    X(DEV_UD_00E, 12)                 \
    X(DEV_UD_00F, 13)                 \
    X(DEV_JORN, 14)                   \
    X(DEV_PD_COMPORT, 15)             \
    X(DEV_VORNET, 16)                 \
    X(DEV_VORNET_PLON, 17)            \
    X(DEV_VORNET_TREVIK, 18)          \
    X(DEV_VORNET_QEMRA, 19)           \
    X(DEV_OSTRA, 20)                  \
    X(DEV_RIS_CONTROLLER, 21)         \
    X(DEV_RIS_RDTOOL, 22)             \
    X(DEV_VESK_USB, 23)               \
    X(DEV_LUMO, 24)                   \
    X(DEV_PELLIN, 25)                 \
    X(DEV_MIREL, 26)                  \
    X(DEV_SARN, 27)                   \
    X(DEV_CONVERTER, 28)
ORVANTA_ENUM(VYXDevType, ORVANTA_VYXDEVTYPE_MEMBERS)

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

// The class registered for a type number; nullopt for a number no member has.
std::optional<DevClassInfo> devClassInfo(std::int64_t devType);

// A class registered for a type in place of the built-in one, until it is
// unregistered (tests stand their own device classes in this way). The texts
// stay valid for the life of the process.
void registerDevClass(std::int64_t devType, std::string module, std::string className);
// False when nothing was registered for the type.
bool unregisterDevClass(std::int64_t devType);

}  // namespace orvanta::device
