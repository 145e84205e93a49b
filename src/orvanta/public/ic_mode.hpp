// The IC modes that "TDD " lines carry. The Lumo family and its relatives
// (the Vornet, the Ostra) all send them, so they are fixed here once, where
// every area can name them; Python finds them as the Lumo's _ICMode, whose
// table is in lumo/enums.cpp.
#pragma once

#include "orvanta/base/enum_info.hpp"

namespace orvanta {

#define ORVANTA_ICMODE_MEMBERS(X) X(STANDBY, 0) X(TX, 1) X(RX, 2) X(SLEEP, 3)
ORVANTA_ENUM(ICMode, ORVANTA_ICMODE_MEMBERS)

}  // namespace orvanta
