// The Hollin converter box: an older text command set ended by "\n", a
// connection reset before the bring-up, an LO command chosen by firmware
// version, the static-address commands, and the state word: one digit per
// switch or lock item, followed by the box's result code.
#pragma once

#include <map>
#include <memory>

#include "orvanta/converter/ud_converter.hpp"
#include "orvanta/tables/delta_freq.hpp"

namespace orvanta::converter {

class Hollin : public UDConverter {
public:
    using UDConverter::UDConverter;
    explicit Hollin(RestoreTag t) : UDConverter(t) {}

    std::string typeName() const override { return "Hollin"; }

    void initDevCmd() override;
    void onConstructed() override;
    void initDevStruct() override;

    RetType getUDFreq() override;
    RetType sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf, bool forceSend) override;

    RetType queryStaticIP();
    RetType resetStaticIP(bool reboot);

    // The state word: all nine items for UDState::NO_SET, else one item's digit.
    RetType getUDStateWord(UDState item);
    // `item`: a UDState member or its number, converted inside the failure catch.
    RetType setUDState(const Value& newState, const Value& item);
    RetType checkUDState(const Value& stateStr, const Value& itemGet);
    RetType bringUpState() override { return getUDStateWord(UDState::NO_SET); }

    // The cached digits by item name, in digit order.
    const Value& stateCache() const { return state_; }
    void setStateCache(Value v) { state_ = std::move(v); }
    const std::shared_ptr<tables::UDDeltaFreqTableManager>& deltaMgt() const { return deltaMgt_; }
    void setDeltaMgt(std::shared_ptr<tables::UDDeltaFreqTableManager> d) { deltaMgt_ = std::move(d); }

private:
    std::optional<RetType> refuseOldFirmware() const;

    Value state_ = Value::map();
    std::shared_ptr<tables::UDDeltaFreqTableManager> deltaMgt_;
};

}  // namespace orvanta::converter
