// Vornet: what the cell reads back from the device: its operating status
// and the register configuration of one RF mode.
#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/vornet/cell_status.hpp"
#include "orvanta/vornet/replies.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::vornet {

using checked::key;

RetType Vornet::getOperatingStatus() {
    RetType r = callKey(queryStatKey_);
    if (!r.isOk()) return r;
    std::shared_ptr<OperatingStatus> status =
        readOperatingStatus(r.data.isText() ? std::string_view(r.data.asText()) : std::string_view(pyfmt::str(r.data)));
    if (!status) return fail(RetCode::ERROR_BF_STATE, "FW returns the wrong numbers of operating status");
    // The decoded map is made only where it is shown or read: a monitoring
    // loop polls the status far more often than it looks at it.
    if (logger().enabled(log::DEBUG)) logger().debug("[IC_Stat] {}", pyfmt::repr(status->tree()));
    return RetType::ok(Value(std::move(status)));
}

RetType Vornet::getOperatingConfig(CellRFMode mode) {
    if (mode == CellRFMode::STANDBY)
        return fail(RetCode::ERROR_BF_RFMODE, std::string(enumName(mode)) + " not support get config, only TX/RX");
    const ICModeResult ic = getICRFMode(Value(mode));
    if (!ic.ok()) return *ic.failure;
    RetType r = callKey("_queryModuleConfig", Value(static_cast<std::int64_t>(ic.mode)));
    if (!r.isOk()) return r;
    // Every IC of the layout needs its two blocks, whatever the count says.
    std::size_t ics = 0;
    for (std::int64_t n : chainIcMap()) ics += static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
    const auto read = moduleConfigValues(r.data.isText() ? r.data.asText() : pyfmt::str(r.data), ics);
    if (!read) return fail(RetCode::ERROR_SEND_CMD, "Response length not match, please check network transmission");
    const std::vector<std::int64_t>& values = *read;

    const std::string name(enumName(mode));
    // Written into a copy, installed whole.
    Value entry = key(devConfig(), name);
    auto list = [&](std::size_t from, std::size_t count) {
        Value l = Value::list();
        for (std::size_t n = from; n < from + count; ++n) l.push(Value(values[n]));
        return l;
    };
    std::size_t at = 0;
    for (std::size_t c = 0; c < chainIcMap().size(); ++c) {
        const auto chain = static_cast<std::int64_t>(c);
        for (std::int64_t i = 0; i < chainIcMap()[c]; ++i) {
            for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
                Value& pol = key(entry, enumName(p));
                checked::index(checked::index(key(pol, "DISABLE"), chain), i) = list(at, 4);
                checked::index(checked::index(key(pol, "GAIN"), chain), i) = list(at + 4, 4);
                checked::index(checked::index(key(pol, "COM_STEP"), chain), i) = Value(values[at + 8]);
                checked::index(checked::index(key(pol, "PHASE"), chain), i) = list(at + 9, 4);
                at += kRegisterBlock;
            }
        }
    }
    key(devConfig(), name) = entry;
    if (logger().enabled(log::DEBUG)) logger().debug("[Mod_Config] {}", pyfmt::str(entry));
    return RetType::ok(std::move(entry));
}

}  // namespace orvanta::vornet
