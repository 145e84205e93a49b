// The up/down-converter core: the text command set every converter shares,
// the bring-up that learns its identity, frequency capability and reference
// maps, the frequency plan with its harmonic check, the status read-out and
// the reference-clock switching. The models (Vesk, Hollin, Jorn) override the
// hooks marked virtual.
//
// Frequencies are kHz at every operation; numbers come as Values holding an
// integer or a real, because the arithmetic must be the host's: whole numbers
// stay whole, reals stay reals, and the two compare exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/device/device.hpp"
#include "orvanta/public/dev_type.hpp"

namespace orvanta {

#define ORVANTA_SIDEBAND_MEMBERS(X) X(LOWER_SIDE_BAND, 0) X(UPPER_SIDE_BAND, 1)
ORVANTA_ENUM(SideBand, ORVANTA_SIDEBAND_MEMBERS)

// The reference configuration number the converter keeps.
#define ORVANTA_REF_TYPE_MEMBERS(X) \
    X(INTERNAL, 0) X(INTERNAL_OUT_10M, 1) X(INTERNAL_OUT_100M, 2) X(EXTERNAL_IN_10M, 3) X(EXTERNAL_IN_100M, 4)
ORVANTA_ENUM(RefType, ORVANTA_REF_TYPE_MEMBERS)

}  // namespace orvanta

namespace orvanta::converter {

// The text of a reply's data (a reply decoded as text, or anything else as
// the host prints it).
std::string replyText(const Value& data);

// {"UDFreq": lo, "RFFreq": 0, "IFFreq": 0}: the current-frequency map.
Value currentFreqMap(Value lo = Value(0));

class UDConverter : public device::Device {
public:
    using Device::Device;
    explicit UDConverter(RestoreTag t) : Device(t) {}

    std::string typeName() const override { return "UDConverter"; }

    // ---- construction and bring-up -------------------------------------------
    void initDevCmd() override;
    void onConstructed() override;
    virtual void initDevStruct();

    // ---- capability, ranges, current LO ---------------------------------------
    virtual RetType getUDFreqLimit();
    virtual RetType getUDFreqRange();
    virtual RetType getUDFreq();

    // ---- frequency plan ---------------------------------------------------------
    // Retired: answers that it is no longer supported, whatever it is given.
    RetType getRecommendLO();
    RetType getInjectionLO(const Value& freqRf, const Value& freqIf);
    RetType getHarmonic(const Value& freqUd, const Value& freqIf, const Value& bandwidth);
    virtual RetType sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf, bool forceSend);
    RetType setUDFreq(const Value& freqUd, const Value& freqRf, const Value& freqIf, const Value& bandwidth,
                      bool forceSend);

    // ---- status -----------------------------------------------------------------
    virtual RetType getUDState(VeskState item, bool returnIntState);
    // The state read of the bring-up (the model's own read-out where it has one).
    virtual RetType bringUpState() { return getUDState(VeskState::ALL, false); }
    // A status reply as one number or a list of numbers, transformed.
    virtual Value convertUDState(const Value& state);
    // A status number with bit 0x10 set reads as 16 minus the number.
    static Value transformFWState(const Value& value);

    // ---- reference configuration ---------------------------------------------------
    virtual RetType getRefConfigList();
    RetType getRefFrequencyList(UD_REF source);
    RetType getRefConfig(bool returnIntSource);
    // The configuration member for a source and frequency (a member of this
    // model's own configuration enumeration).
    virtual Value convertToRefEnum(UD_REF source, const Value& refFreq);
    virtual RetType setRefConfig(UD_REF source, std::int64_t typeIdx);

    // ---- reference switching ----------------------------------------------------------
    RetType setRefSource(UD_REF source, const Value& extRefFreq, double timeout);
    RetType getOutputReference();
    RetType setOutputReference(bool output, const Value& refFreq);
    RetType getFullRefSourceStatus();
    RetType checkSupportedRef(std::string_view sourceName, const Value& freq);

    // ---- the data model the bring-up creates (absent before it, and the maps
    // absent for the types whose name begins with "DEV_UD_") ----------------------
    const std::optional<VYXDevType>& udType() const { return udType_; }
    void setUdType(std::optional<VYXDevType> t) { udType_ = t; }
    const std::optional<Value>& udLimitDict() const { return udLimit_; }
    void setUdLimitDict(std::optional<Value> v) { udLimit_ = std::move(v); }
    const std::optional<Value>& udRangeDict() const { return udRange_; }
    void setUdRangeDict(std::optional<Value> v) { udRange_ = std::move(v); }
    const std::optional<Value>& refInternal() const { return refInternal_; }
    void setRefInternal(std::optional<Value> v) { refInternal_ = std::move(v); }
    const std::optional<Value>& refExternal() const { return refExternal_; }
    void setRefExternal(std::optional<Value> v) { refExternal_ = std::move(v); }
    // The recorded source of `_ref`; nullopt while `_ref` does not exist.
    const std::optional<UD_REF>& recordedSource() const { return refSource_; }
    void setRecordedSource(std::optional<UD_REF> s) { refSource_ = s; }
    // `_ref` as the host sees it: the source and the two per-source maps.
    std::optional<Value> refMap() const;

protected:
    // One frequency read ("lo,hi" in Hz) into the "UDFreq" and "RFFreq" entries of `store`.
    RetType storeFreqBounds(std::string_view key, std::optional<Value>& store, std::string_view logText);
    // The refusal of an operation on a converter whose bring-up made no maps.
    std::optional<RetType> needMaps(std::string_view operation, bool refs) const;
    Value& refMapOf(std::string_view sourceName);

private:
    std::optional<VYXDevType> udType_;
    std::optional<Value> udLimit_;
    std::optional<Value> udRange_;
    std::optional<Value> refInternal_;
    std::optional<Value> refExternal_;
    std::optional<UD_REF> refSource_;
};

}  // namespace orvanta::converter
