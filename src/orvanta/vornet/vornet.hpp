// Vornet: the dual-polarisation cell beamformer, a Lumo whose every channel
// has a horizontal and a vertical path, and its evaluation board VornetPlon.
// It reads its RF mode, status and registers back from the device and turns
// gains and phases into register steps itself; everything else is the
// Lumo's, reached through the Lumo's extension points.
//
// One class, its operations spread by area over the files of this folder:
//   vornet.cpp          construction, command table, bring-up, RF-mode read-back
//   vornet_steps.cpp    the register-step computation (the engine entry)
//   vornet_gain.cpp     common gain and channel switching
//   vornet_line.cpp     the current configuration's line, made from the mirror
//   vornet_readout.cpp  operating status and register configuration read-back
//   vornet_polar.cpp    polarisation synthesis, default kit, polarisation index
//   plon.cpp            the evaluation board
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvanta/lumo/lumo.hpp"

namespace orvanta::vornet {

using lumo::ICModeResult;
using lumo::Lumo;

class Vornet : public Lumo {
public:
    using Lumo::Lumo;
    std::string typeName() const override { return "Vornet"; }

    // ---- construction, bring-up, RF mode (vornet.cpp) -------------------------
    void initDevCmd() override;
    // After the Lumo's share: the cell's layout, its own type, table
    // pre-loading, and the RF mode read back from the device. Throws
    // ValueError for a type number that names no device type, and what the
    // mode read-back raises.
    void onConstructed() override;
    // The Lumo's bring-up, then the register configuration of TX and of RX
    // read back (their results are not examined).
    RetType instanceInit(bool isCustomCalibration) override;
    // The IC mode read back ("QUERY_TDD") as the cell's RF mode, kept in
    // _rf_mode; the query's failure unchanged; ERROR_BF_RFMODE for an IC
    // mode that has no RF mode (SLEEP), the mode kept.
    RetType getRFMode() override;
    // The IC mode of `mode`'s name without traffic; none asks the device
    // (with `slotBit` as the query's argument). Throws KeyError for a reply
    // naming no IC mode and TypeError for a mode that has no name.
    ICModeResult getICRFMode(const Value& mode = Value(), std::optional<std::int64_t> slotBit = std::nullopt) override;
    // Checks nothing but the current mode's conversion; sends nothing.
    RetType setAllGainPhase();

    // ---- register steps (vornet_steps.cpp) ------------------------------------
    // Requested switches, phases (degrees) and gains (dB) of both
    // polarisations to register steps, one "CH_MODULE_CTRL " line (or the
    // beam-store lines) planned per chain. The phase lists of the
    // configurations given are overwritten with their steps.
    void planChains(ICMode mode, std::int64_t beamID, EngineGroup& group, lumo::EnginePlan& plan) override;

    // ---- common gain and switching (vornet_gain.cpp) --------------------------
    // `polar`: one polarisation or DUAL; `board` 0 for every board.
    RetType setIcComGain(POLARIZATION polar, std::int64_t board, double commonGain);
    // `channel` counted over the device from 1, 0 for every channel.
    virtual RetType switchChannel(std::int64_t channel, bool disable, POLARIZATION polar);

    // ---- read-back (vornet_readout.cpp) ------------------------------------------
    // Power detection, temperature (degrees Celsius) and supplies. Throws
    // ValueError for a field that is no integer.
    RetType getOperatingStatus();
    // The registers of one RF mode read into _dev_config; a copy of that
    // entry. Throws ValueError for a field that is no integer.
    virtual RetType getOperatingConfig(CellRFMode mode);

    // ---- polarisation (vornet_polar.cpp) ------------------------------------------
    // `deltaPhase`: degrees, an integer or a real, kept modulo 360. Throws
    // TypeError / ValueError for anything but a finite number.
    RetType setPolarSynthesis(const Value& deltaPhase);
    RetType getPolarSynthesis() const { return RetType::ok(deltaPolarPhase_); }
    RetType getPolarSynthesisName() const;
    // The path index a command carries: HORIZON 0, VERTICAL 1, DUAL 2.
    static std::int64_t getABValue(POLARIZATION pol) { return static_cast<std::int64_t>(pol) - 1; }
    RetType constructDefaultAAKit() override;

    const Value& deltaPolarPhase() const { return deltaPolarPhase_; }
    void setDeltaPolarPhase(Value v) { deltaPolarPhase_ = std::move(v); }

protected:
    // The name of the RF mode the device object holds ("TX", "RX",
    // "STANDBY"), as its enumeration's table has it, or nullopt when it
    // holds none.
    std::optional<std::string_view> heldModeName() const;

private:
    // setChainConfig(mode, chain) of the mirror, made straight from a cell's
    // trees; another layout's goes to setChainConfig itself.
    RetType sendMirrorLine(ICMode mode, std::int64_t chain);
    // One IC of one polarisation of a configuration, its steps written into
    // the mirror copy (vornet_steps.cpp): the refusal when its gains do not
    // fit the ranges of its board.
    struct IcToConvert;
    std::optional<RetType> convertIc(const IcToConvert& ic);

    Value deltaPolarPhase_{std::int64_t{0}};
    // The last "QUERY_TDD" reply, for the message of a mode without an RF mode.
    std::string lastModeReply_;
    // The keys of the calls made on every poll, each keeping its entry.
    device::CmdKey setIcComGainKey_{"_setIcComGain"};
    device::CmdKey setAllComKey_{"_setAllCom"};
    device::CmdKey queryStatKey_{"_queryStat"};
};

// The evaluation board: one chain of one IC at 28 GHz, its own default
// temperature compensation.
class VornetPlon : public Vornet {
public:
    using Vornet::Vornet;
    std::string typeName() const override { return "VornetPlon"; }
    void onConstructed() override;
};

}  // namespace orvanta::vornet
