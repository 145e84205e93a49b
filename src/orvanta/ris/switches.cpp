// Find-me and the fast parallel mode, which for this controller is its
// external SPI control: switches that carry no pattern data.
#include <string>
#include <utility>

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/operations.hpp"
#include "orvanta/ris/replies.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

RetType RISController::setFindMe(bool isEnable, const ModuleNumber& moduleNumber) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    // Also when switching off, which names no module.
    if (RetType valid = validateModuleNumber(moduleNumber); !valid.isOk()) return valid;
    const Value* config = moduleConfig(moduleNumber.text());
    const Value* hw = config ? config->find(std::string_view("hw_ver")) : nullptr;
    const VER moduleHw(hw ? pyfmt::str(*hw) : std::string("0"));
    if (RetType gate = checkHWVersion({VER("1.0")}, moduleHw); !gate.isOk()) return gate;
    Value argument(std::int64_t{0});
    if (isEnable) {
        // 0 is "off" on the wire, so it cannot name a module to switch on.
        if (moduleNumber.isZero()) return RetType(RetCode::ERROR_INVALID_PARAMETER, "Invalid module number");
        argument = moduleNumber.arg();
    }
    return device::runOperation(*this, ops::findMe, Value(argument));
}

RetType RISController::setFastParallelMode(bool toEnable) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    return device::runOperation(*this, ops::setExtSpi, Value(toEnable));
}

RetType RISController::getFastParallelMode() {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    // A failed query comes back as it is, with the device's own code.
    RetType ret = device::runOperation(*this, ops::readExtSpi);
    if (!ret.isOk()) return ret;
    const std::optional<bool> on = ret.data.isText() ? readSwitchState(ret.data.asText()) : std::nullopt;
    if (!on) {
        std::string msg = "Fast parallel mode reply is not an integer: " + pyfmt::repr(ret.data);
        logger().log(log::ERROR, msg);
        return RetType(RetCode::ERROR, std::move(msg));
    }
    ret.data = Value(*on);
    logger().info("Current FastParallelMode: {}", *on ? "ON" : "OFF");
    return ret;
}

}  // namespace orvanta::ris
