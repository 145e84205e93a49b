// The enumerations the Lumo family shares with its relatives: the
// temperature-compensation fields of one IC and the channel fields of the
// configuration trees (the IC modes are in public/ic_mode.hpp).
#pragma once

#include "orvanta/base/enum_info.hpp"

namespace orvanta {

#define ORVANTA_TCFIELD_MEMBERS(X) X(TXC, 0) X(TXQ, 1) X(RXC, 2) X(RXQ, 3)
ORVANTA_ENUM(TCField, ORVANTA_TCFIELD_MEMBERS)

// The member order is the field order of a "MODULE_CTRL_ " line; a member
// prints as its bare name, which keys the configuration trees.
#define ORVANTA_CHFIELD_MEMBERS(X) \
    X(DISABLE, 0, "DISABLE") X(PHASE, 1, "PHASE") X(GAIN, 2, "GAIN") X(COM_STEP, 3, "COM_STEP")
ORVANTA_ENUM_TEXT(ChField, ORVANTA_CHFIELD_MEMBERS)

}  // namespace orvanta
