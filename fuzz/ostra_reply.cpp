// The Ostra's text replies: a status code ("GET_LO_STATUS", "GET_SYS_STATUS",
// "GET_REF_CONFIG", "GET_REF_STATUS"), the beam angle ("GET_BEAM_ANGLE":
// "theta,phi"), a version text ("GET_FW_VER"), the IC mode ("TDD?") and a
// detected-power reply ("GET_ANT_ELE_EIRP", "GET_BFIC_PDET": "status,v1,...").
// The whole input is the reply, given to every reader. Each reads or is
// refused with the host's own error kind, and what it reads holds together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ostra/power.hpp"
#include "orvanta/ostra/replies.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Value reply(text);
    try {
        // A code within 64 bits is int()'s; one past them is shown whole,
        // digits only after an optional minus.
        const ostra::StatusCode code = ostra::readStatusCode(reply);
        if (pyfmt::parseInt(text) != code.number) __builtin_trap();
        if (code.number ? code.shown != pyfmt::repr(*code.number)
                        : code.shown.find_first_not_of("-0123456789") != std::string::npos || code.shown.size() < 19)
            __builtin_trap();
    } catch (const ValueError&) {
    }
    try {
        ostra::readThetaPhi(reply);
        if (std::count(text.begin(), text.end(), ',') != 1) __builtin_trap();
    } catch (const ValueError&) {
    }
    if (auto mode = ostra::readRFMode(reply)) {
        const auto n = pyfmt::parseInt(text);
        if (!n || *n < 0 || *n > 2) __builtin_trap();
    }
    try {
        // Split at the first comma: a flagged status reads no value, any
        // other reads one per comma, or none at all.
        const ostra::PowerReply power = ostra::readPowerReply(text);
        const auto commas = static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
        if (commas == 0) __builtin_trap();
        const std::string status = text.substr(0, text.find(','));
        const bool flagged = status == "1" || status == "2" || status == "3";
        if (flagged != (power.status != ostra::PowerStatus::Normal)) __builtin_trap();
        if (flagged ? !power.values.empty() : power.values.size() != commas) __builtin_trap();
        if (power.values.size() > ostra::kMaxPowerValues) __builtin_trap();
    } catch (const ValueError&) {
    }
    const VER ver = ostra::readVersion(reply);
    std::string digits;
    for (char c : text)
        if (c != 'v') digits += c;
    if (ver.numbers().size() != static_cast<std::size_t>(std::count(digits.begin(), digits.end(), '.')) + 1)
        __builtin_trap();
    return 0;
}
