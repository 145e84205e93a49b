// The controller's command-shaped operations as rows of the device base's
// operation table; what the controller computes around them stays in the
// area files.
#pragma once

#include "orvanta/device/operation.hpp"

namespace orvanta::ris::ops {

// "SET_RIS_CHANNEL <module key>": the port the next pattern goes to.
inline const device::Operation selectChannel{"_setRISchannel"};
// "SET_PATTERN <row words>", comma-joined decimal, firmware 1.0.0 on.
inline const device::Operation sendPattern{"_setPatternDirect"};
// "GET_PATTERN <module key>": the module's field as hex text (empty text for
// an empty reply).
inline const device::Operation readPattern{
    "_getPatternDirect", nullptr, [](RetType reply) {
        if (!reply.data.isText()) reply.data = Value(std::string());
        return reply;
    }};
// "GET_FE_INFO": the module information text.
inline const device::Operation moduleInfo{"_getModuleInfo"};

}  // namespace orvanta::ris::ops
