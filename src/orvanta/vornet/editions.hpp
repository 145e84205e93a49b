// The Vornet editions that steer their beams in firmware: the tile system
// VornetQemra (one to four slots, each with its own RF mode, with an
// up/down converter whose LO, reference source and attenuation it also
// sets) and the 32x32 panel VornetTrevik. A beam request is one "SETBEAM"
// line; what both share (LO, external TR switching, the firmware answer
// rule, the register read-back they answer without traffic) is
// FirmwareEdition's.
//
//   editions.cpp       what both share, the panel
//   qemra.cpp          the tile: construction, slots, bring-up, per-slot RF mode
//   qemra_beam.cpp     the tile's beam lines, attenuation, frequency stubs
//   qemra_ref.cpp      the tile's reference source, lock wait and LO state
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/vornet/vornet.hpp"

namespace orvanta {

// The operation code of an RF mode and one polarisation in the firmware's
// beam and slot lines, named "<mode>_<polarisation>".
#define ORVANTA_OPTYPE_MEMBERS(X) X(TX_HORIZON, 0) X(TX_VERTICAL, 1) X(RX_HORIZON, 2) X(RX_VERTICAL, 3)
ORVANTA_ENUM(OPType, ORVANTA_OPTYPE_MEMBERS)

// The tile's slots; bit k of a slot mask is slot k + 1.
#define ORVANTA_SLOTS_MEMBERS(X) X(NO_SET, 0) X(SLOT_1, 1) X(SLOT_2, 2) X(SLOT_3, 4) X(SLOT_4, 8) X(ALL, 15)
ORVANTA_FLAG_ENUM(Slots, ORVANTA_SLOTS_MEMBERS)

}  // namespace orvanta

namespace orvanta::vornet {

// A member of E given as itself or its number; ValueError as E(v) words it.
CellRFMode cellModeOf(const Value& v);
POLARIZATION polarOf(const Value& v);
// The code of `mode` (TX or RX) with one polarisation.
OPType opTypeOf(CellRFMode mode, POLARIZATION polar);
// A list and nothing else (a tuple neither): TypeError naming `what`.
const Value& requireList(const Value& v, const char* what);
// A number that goes into a line as its own text: an integer (past 64 bits
// too) or a real, as given. TypeError (naming `what`) for anything else, a
// truth value included.
const Value& lineNumber(const Value& v, const char* what);
// The text a line field holds for a number: its own decimal text, an
// integer past 64 bits included, or the Value's printed form.
std::string fieldText(const Value& v);

// A power-IC number of a kind the core has no arithmetic for (a fraction,
// a decimal, a NumPy real), judged by the host's own `1 <= n <= 16`: the
// verdict, and the text the host's str() gives it, which is what is sent.
class JudgedPwrIC final : public Object {
public:
    JudgedPwrIC(bool inRange, std::string text, std::string type)
        : inRange_(inRange), text_(std::move(text)), type_(std::move(type)) {}
    bool inRange() const { return inRange_; }
    std::string typeName() const override { return type_; }
    std::string repr() const override { return text_; }

private:
    bool inRange_;
    std::string text_, type_;
};

class FirmwareEdition : public Vornet {
public:
    using Vornet::Vornet;

    // `freq`: kHz, an integer or a real, sent truncated toward zero.
    RetType setLOFreq(const Value& freq);
    // The external TR switch: the device's state asked first, the switch
    // sent only when it differs (or the question failed).
    RetType setFastParallelMode(bool toEnable) override;
    RetType getFastParallelMode() override;
    // The firmware keeps the registers: nothing is read, OK without data.
    RetType getOperatingConfig(CellRFMode mode) override;

protected:
    // A firmware command's answer: nullopt when it was taken (OK and 0),
    // else `code` with "[sn] <subject> to device and return error: <n>" (or
    // "... error code: <NAME>" without an answer), logged.
    std::optional<RetType> firmwareRefusal(const RetType& reply, RetCode code, const std::string& subject) const;
};

class VornetQemra : public FirmwareEdition {
public:
    using FirmwareEdition::FirmwareEdition;
    std::string typeName() const override { return "VornetQemra"; }

    // ---- construction, slots, bring-up, per-slot RF mode (qemra.cpp) --------
    void initDevCmd() override;
    void onConstructed() override;
    // [1, 2, 3, 4], a fresh list each time.
    static Value defaultSlots();
    // The slot mask of a list of slot numbers (1 to 4, or their texts;
    // anything else counts for nothing; repeated slots once). TypeError
    // for anything but a list.
    Value convertDictToList(const Value& slots) override;
    static std::int64_t slotMask(const Value& slots);
    RetType instanceInit(bool isCustomCalibration) override;
    // Initialises the slots (none: all four): OK with the slots that came
    // up, ERROR_INIT_OBJECT when none did, the INIT command's own failure.
    RetType initBF(const std::optional<Value>& slots = std::nullopt) override;
    RetType getInitStatus() const { return RetType::ok(initStatusList()); }
    RetType setRFMode(const Value& mode, const std::optional<Value>& slots = std::nullopt) override;
    RetType getRFMode() override { return getRFMode(defaultSlots()); }
    // {text of each entry: CellRFMode number}, read back by position.
    // ERROR_BF_RFMODE for a slot whose IC mode has no RF mode (the modes
    // kept); ValueError for a reply that gives no mode.
    RetType getRFMode(const Value& slots);
    RetType disableSlot(bool disable, const Value& mode, const Value& polar, const Value& slots);

    // ---- beam lines, attenuation, frequency stubs (qemra_beam.cpp) ------------
    using Lumo::setBeamAngle;
    // The request's slots (none: all four) as the slot mask of one "SETBEAM".
    RetType setBeamAngle(const lumo::BeamAngleRequest& request) override;
    RetType setBeamAngle(const Value& gainAttStep, const Value& theta, const Value& phi, const Value& mode,
                         const Value& polar, const Value& slots);
    // `beamRange`: a list of two (row, column) corners of the element window.
    RetType setFlexibleBeam(const Value& gainAttStep, const Value& theta, const Value& phi, const Value& mode,
                            const Value& polar, const Value& beamRange);
    // `beamRange`: a slot mask (an integer) or a window (a list of two
    // corners); anything else adds no field (the line has four).
    RetType setBeamBase(const Value& gainAttStep, const Value& theta, const Value& phi, const Value& mode,
                        const Value& polar, const Value& beamRange);
    RetType setAmpAttenuation(const Value& mode, const Value& polar, const Value& attCom, const Value& attEle,
                              const Value& slots);
    // `udAttStep`: two integers for TX, one for RX.
    RetType setUdAttenuation(const Value& mode, const Value& polar, const Value& udAttStep, const Value& slots);
    RetType setOperatingFreq(const Value& freq) override;
    RetType getFrequencyList() override { return RetType::ok(supportedFreq_); }
    // A copy of the table, grown by one entry per slot item.
    RetType getCaliTable(const Value& slots);

    // ---- reference source (qemra_ref.cpp) -----------------------------------------
    // `timeout`: seconds (0: no wait) for the LO to report lock on two polls
    // in a row, polls `pollPause()` apart.
    RetType setRefSource(UD_REF source, const Value& extRefFreq, const Value& timeout);
    RetType setRefConfig(UD_REF source);
    RetType getRefConfig(bool returnIntSource);
    RetType getUDState(bool returnIntState);

    // ---- state ----------------------------------------------------------------
    Value initStatusList() const;
    void setInitStatusList(const Value& slots);
    const Value& rfModeList() const { return rfModeList_; }
    void setRfModeList(Value v) { rfModeList_ = std::move(v); }
    const Value& supportedFreq() const { return supportedFreq_; }
    void setSupportedFreq(Value v) { supportedFreq_ = std::move(v); }
    const Value& caliTbl() const { return caliTbl_; }
    void setCaliTbl(Value v) { caliTbl_ = std::move(v); }
    const Value& caliTblL2() const { return caliTblL2_; }
    void setCaliTblL2(Value v) { caliTblL2_ = std::move(v); }
    // Seconds slept between two lock polls (0.3); the waited time counts the
    // polls in 0.3 s steps whatever the pause, so tests may shorten it.
    double pollPause() const { return pollPause_; }
    // ValueError for a pause that is negative or no finite number.
    void setPollPause(double seconds);

private:
    std::vector<std::int64_t> initList_;
    Value rfModeList_ = Value::list();
    Value supportedFreq_ = Value::list();
    Value caliTbl_ = Value::map();
    Value caliTblL2_ = Value::map();
    double pollPause_ = 0.3;
};

class VornetTrevik : public FirmwareEdition {
public:
    using FirmwareEdition::FirmwareEdition;
    std::string typeName() const override { return "VornetTrevik"; }

    void initDevCmd() override;
    void onConstructed() override;
    // The mode read back first; phi folded by 180 degrees into [0, 360).
    // (The Lumo's five-argument form stays hidden: with four arguments it
    // could not be told from this one.)
    RetType setBeamAngle(const lumo::BeamAngleRequest& request) override;
    RetType setBeamAngle(const Value& gainDb, const Value& theta, const Value& phi, const Value& polar);
    // Every channel of the held RF mode and `polar`; `channel` changes nothing.
    RetType switchChannel(std::int64_t channel, bool disable, POLARIZATION polar) override;
    // `pwrIC` 1 to 16, any other number refused (an integer past 64 bits or a
    // real too), or a JudgedPwrIC; `disable` an integer of any size (a truth
    // value as its number).
    RetType setPwrIC(const Value& pwrIC, const Value& disable);
};

}  // namespace orvanta::vornet
