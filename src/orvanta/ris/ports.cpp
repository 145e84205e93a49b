// Module port selection and loaded-pattern control: the controller keeps one
// port selected, and the memory commands act on that port's module.
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/operations.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

namespace {
// A function-local static, built on first use.
const VER& portFirmware() {
    static const VER v("0.1.0.6");
    return v;
}
}  // namespace

RetType RISController::portGate() const { return checkFWVersion(portFirmware()); }

// An absent or zero module keeps the current port. nullopt means go on; otherwise the failed
// validation or selection reply is returned.
std::optional<RetType> RISController::prepareModule(const std::optional<ModuleNumber>& moduleNumber) {
    if (!moduleNumber || moduleNumber->isZero()) return std::nullopt;
    if (RetType valid = validateModuleNumber(*moduleNumber); !valid.isOk()) return valid;
    if (RetType selected = selectPort(*moduleNumber); !selected.isOk()) return selected;
    return std::nullopt;
}

RetType RISController::selectPort(const ModuleNumber& moduleNumber) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    if (RetType valid = validateModuleNumber(moduleNumber); !valid.isOk()) return valid;
    return device::runOperation(*this, ops::selectChannel, moduleNumber.arg());
}

RetType RISController::getPort() {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    return device::runOperation(*this, ops::readChannel);
}

RetType RISController::applyMemoryPatternToAnt(const MemoryIndex& index,
                                              const std::optional<ModuleNumber>& moduleNumber) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    // Checked before the module number, and not logged.
    if (index.value > MAX_MEMORY_PATTERNS_INDEX || index.value < 0)
        return RetType(RetCode::ERROR_INVALID_PARAMETER, "Invalid pattern index");
    if (moduleNumber && !moduleNumber->isZero()) {
        if (RetType valid = validateModuleNumber(*moduleNumber); !valid.isOk()) return valid;
        // The gate above already passed, so the channel is selected directly rather than through
        // selectPort.
        RetType selected = device::runOperation(*this, ops::selectChannel, moduleNumber->arg());
        if (!selected.isOk()) return selected;
    }
    // Loads onto whichever port is selected, the one chosen earlier when no module is given.
    return device::runOperation(*this, ops::loadPattern, Value(index.value));
}

RetType RISController::getLoadedId() {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    return device::runOperation(*this, ops::loadedId);
}

}  // namespace orvanta::ris
