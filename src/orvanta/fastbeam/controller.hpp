// The beam switch controller: what fast beam switching needs of a device
// whatever its model. It switches the instrument's external control (the
// fast parallel mode), brackets every rewrite of the instrument's
// beam-pattern store, and owns the device's beam table, made on first use.
//
// A device class takes it as a second base beside device::Device and gives
// it a port: sending a registered key with an argument and a delay, and a
// reboot. The algorithms are also free functions over a port, for a device
// whose class is defined in Python.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/device/cmd_table.hpp"
#include "orvanta/fastbeam/keeper.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta {

// Where one beam-store line stands in its batch.
#define ORVANTA_STARTENDENUM_MEMBERS(X) X(OTHER, 0) X(START, 1) X(END, 2) X(START_END, 3)
ORVANTA_ENUM(StartEndEnum, ORVANTA_STARTENDENUM_MEMBERS)

}  // namespace orvanta

namespace orvanta::device {
class Device;
}

namespace orvanta::fastbeam {

// What the controller needs of the device it is combined with.
class SwitchPort {
public:
    virtual ~SwitchPort() = default;
    // A registered command key with its argument (none for no argument) and
    // the reply waiting time handed to the connection (nullopt: none given).
    virtual RetType sendKey(std::string_view key, const Value& arg, std::optional<double> delay) = 0;
    virtual RetType rebootDevice() = 0;
};

// The port of a device::Device: its keys and its reboot.
class DeviceSwitchPort final : public SwitchPort {
public:
    explicit DeviceSwitchPort(device::Device& d) : device_(d) {}
    RetType sendKey(std::string_view key, const Value& arg, std::optional<double> delay) override;
    RetType rebootDevice() override;

private:
    device::Device& device_;
};

// The fast-beam command set, in its order; a device merges it into its
// command table when it builds it.
std::vector<std::pair<std::string, device::CmdEntry>> fbsCmdDict();

// The store bracket: enable and erase the store, run `body`, then always
// disable the store and apply it to the beamformer ICs. Returns the refused
// opening's result or the body's; an error of the opening or the body is
// raised again after the closing pair, and an error of the closing pair
// leaves in place of either.
RetType withPatternStore(SwitchPort& port, const std::function<RetType()>& body);

// "ExtCtrl_EN?": OK with true when the instrument reports external control
// on. ValueError for a reply that is no integer.
RetType readFastParallelMode(SwitchPort& port);
// "ExtCtrl_EN <0|1>,<mode>": the exchange's result when refused, else OK
// with no data; `switched` is set only after an OK reply.
RetType writeFastParallelMode(SwitchPort& port, bool toEnable, std::int64_t fbsMode, bool& switched);

class BeamSwitchController {
public:
    virtual ~BeamSwitchController();

    // The device's beam table, made on first use by createBeamPatternMgr and
    // kept until a script puts another in its place; a failed making stores
    // nothing, and a making that gives none is refused (TypeError).
    std::shared_ptr<BeamTableKeeper> beamPatternMgr();
    const std::shared_ptr<BeamTableKeeper>& beamPatternMgrIfMade() const { return mgr_; }
    // Puts `mgr` in place of the table (none: made anew on the next use);
    // the one replaced is handed back, for the caller to drop.
    std::shared_ptr<BeamTableKeeper> replaceBeamPatternMgr(std::shared_ptr<BeamTableKeeper> mgr) {
        mgr_.swap(mgr);
        return mgr;
    }
    bool externalControlEnabled() const { return externalControl_; }
    void setExternalControlEnabled(bool on) { externalControl_ = on; }

    RetType getFastParallelMode();
    RetType setFastParallelMode(bool toEnable, std::int64_t fbsMode = static_cast<std::int64_t>(FBSMode::FULL_GAIN_PHASE));
    // The bracket around nothing: erases the store and applies it empty.
    RetType eraseFastBeamConfig();
    // The default writes nothing: the bracket around a reboot. A device
    // class that replaces it brackets its own body.
    virtual RetType syncFastBeamConfig();

    // ---- what each device class implements ------------------------------------------
    virtual std::shared_ptr<BeamTableKeeper> createBeamPatternMgr() = 0;
    virtual RetType getFastBeamGain(const Value& rfMode, std::int64_t beamId) = 0;
    virtual RetType getFastBeamPattern(std::int64_t beamId) = 0;
    virtual RetType setFastBeamGain(const Value& rfMode, std::int64_t beamId, bool enable, std::int64_t comGain,
                                    std::int64_t eleGain) = 0;
    virtual RetType setFastBeamPatternThetaPhi(std::int64_t beamId, double rfFreq, double theta, double phi) = 0;
    virtual RetType setFastBeamPatternAzEl(std::int64_t beamId, double rfFreq, double azimuth, double elevation) = 0;

protected:
    virtual SwitchPort& switchPort() = 0;
    RetType withPatternStore(const std::function<RetType()>& body) { return fastbeam::withPatternStore(switchPort(), body); }

private:
    std::shared_ptr<BeamTableKeeper> mgr_;
    bool externalControl_ = false;
};

}  // namespace orvanta::fastbeam
