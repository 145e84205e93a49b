// The Ostra's own enumerations: the status codes its converter answers, its
// reference sources and the selector of one polarisation's transmit or
// receive path that its per-path commands carry. Each number is what the
// instrument sends or takes; each name is what a web-mode result reports.
#pragma once

#include "orvanta/base/enum_info.hpp"

namespace orvanta {

#define ORVANTA_OSTRA_LO_STATUS_MEMBERS(X) X(LO_LOCKED, 0) X(LO_UNLOCKED, 17)
ORVANTA_ENUM(OstraLoStatus, ORVANTA_OSTRA_LO_STATUS_MEMBERS)

// 17, not 2, is the unlocked state.
#define ORVANTA_OSTRA_REF_STATUS_MEMBERS(X) X(REF_LOCKED_IN, 0) X(REF_LOCKED_EXT, 1) X(REF_UNLOCKED, 17)
ORVANTA_ENUM(OstraRefStatus, ORVANTA_OSTRA_REF_STATUS_MEMBERS)

#define ORVANTA_OSTRA_SYS_STATUS_MEMBERS(X) X(SYS_NORMAL, 0) X(SYS_ERROR, 17)
ORVANTA_ENUM(OstraSysStatus, ORVANTA_OSTRA_SYS_STATUS_MEMBERS)

#define ORVANTA_OSTRA_REF_SOURCE_MEMBERS(X) X(INTERNAL, 0) X(EXTERNAL_10M, 1) X(EXTERNAL_100M, 2)
ORVANTA_ENUM(OstraRefSource, ORVANTA_OSTRA_REF_SOURCE_MEMBERS)

// One path: the first polarisation's (A) or the second's (B), transmit or receive.
#define ORVANTA_OSTRA_TMODE_MEMBERS(X) X(TX_A, 0) X(TX_B, 1) X(RX_A, 2) X(RX_B, 3)
ORVANTA_ENUM(OstraTMode, ORVANTA_OSTRA_TMODE_MEMBERS)

}  // namespace orvanta
