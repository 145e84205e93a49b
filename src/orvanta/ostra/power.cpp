#include "orvanta/ostra/power.hpp"

#include <string>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::ostra {

PowerReply readPowerReply(std::string_view reply) {
    const std::size_t comma = reply.find(',');
    if (comma == std::string_view::npos)
        throw ValueError("not enough values to unpack (expected 2, got 1)");
    const std::string_view status = reply.substr(0, comma);
    PowerReply out;
    if (status == "1") out.status = PowerStatus::Low;
    else if (status == "2") out.status = PowerStatus::High;
    else if (status == "3") out.status = PowerStatus::Unknown;
    if (out.status != PowerStatus::Normal) return out;

    std::string_view rest = reply.substr(comma + 1);
    while (true) {
        const std::size_t next = rest.find(',');
        const std::string_view piece = rest.substr(0, next);
        if (out.values.size() == kMaxPowerValues) throw ValueError("too many power values in the reply");
        auto v = pyfmt::parseFloat(piece);
        if (!v) throw ValueError("could not convert string to float: " + pyfmt::reprText(piece));
        out.values.push_back(*v);
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return out;
}

}  // namespace orvanta::ostra
