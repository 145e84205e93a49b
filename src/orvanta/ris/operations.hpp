// The controller's command-shaped operations as rows of the device base's
// operation table; what the controller computes around them stays in the
// area files.
#pragma once

#include <string>
#include <utility>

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

// ---- ports and loaded patterns: replies stay the text the controller wrote ----
// "GET_RIS_CHANNEL": the selected port.
inline const device::Operation readChannel{"_getRISchannel"};
// "LOAD_PATTERN_ID <index>": a stored pattern onto the selected module.
inline const device::Operation loadPattern{"_loadPatternId"};
// "GET_LOADED_ID": the index of the pattern on the antenna.
inline const device::Operation loadedId{"_getLoadedId"};

// ---- pattern memory of the selected module --------------------------------------
inline const device::Operation eraseMemory{"_eraseAllPattern"};
// "GET_PATTERN_ID_PTR" / "SET_PATTERN_ID_PTR <index>": where the next data
// command writes or reads.
inline const device::Operation readPointer{"_getPatternIdPtr"};
inline const device::Operation movePointer{"_setPatternIdPtr"};
// "GET_PATTERN_ID_DATA": the stored pattern as hex text.
inline const device::Operation readMemory{"_getPatternIdData"};
// "SET_PATTERN_ID_DATA #3128<data><ending>", a bytes command and its block.
inline const device::Operation writeMemory{"_setPatternIdData"};

// ---- network settings ----------------------------------------------------------
namespace detail {
// A setter's reply says only that it was taken.
inline RetType noData(RetType reply) {
    reply.data = Value();
    return reply;
}
// Addresses travel as four numbers separated by commas.
inline Value commaAddress(const Value& address) {
    std::string s = address.asText();
    for (char& c : s)
        if (c == '.') c = ',';
    return Value(std::move(s));
}
}  // namespace detail

inline const device::Operation setIPMode{"_setIPMode", nullptr, detail::noData};
inline const device::Operation setSubnetMask{"_setSubnetMsk", detail::commaAddress, detail::noData};
// "SET_GATEWAY" answers an integer that says nothing more than OK does.
inline const device::Operation setGateway{"_setGateway", detail::commaAddress, detail::noData};

// ---- find-me and the external SPI control --------------------------------------
// "SET_MODULE_FIND_ME <module number, or 0 for off>".
inline const device::Operation findMe{"_setFindMe"};
// "SET_EXT_SPI 1|0".
inline const device::Operation setExtSpi{"_setExtSpi"};
// "GET_EXT_SPI": decimal integer text, on for any value but 0.
inline const device::Operation readExtSpi{"_getExtSpi"};

}  // namespace orvanta::ris::ops
