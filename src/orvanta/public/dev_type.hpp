// Device type numbers. They travel in discovery replies, scan entries and
// kit files, so they are fixed here once, where every area can name them.
#pragma once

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

}  // namespace orvanta
