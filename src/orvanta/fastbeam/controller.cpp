#include "orvanta/fastbeam/controller.hpp"

#include <exception>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/device/device.hpp"

namespace orvanta {
ORVANTA_ENUM_TABLE(StartEndEnum, "orvanta.vyxdev.BeamSwitchController", EnumKind::Integer, ORVANTA_STARTENDENUM_MEMBERS)
}  // namespace orvanta

namespace orvanta::fastbeam {

namespace {
// The instrument erases and applies its store before it answers.
constexpr double kStoreDelay = 2.0;
}  // namespace

RetType DeviceSwitchPort::sendKey(std::string_view key, const Value& arg, std::optional<double> delay) {
    return device_.callKey(key, arg, delay);
}

RetType DeviceSwitchPort::rebootDevice() { return device_.reboot(); }

std::vector<std::pair<std::string, device::CmdEntry>> fbsCmdDict() {
    auto entry = [](const char* key, const char* cmd) {
        return std::pair<std::string, device::CmdEntry>{key, device::CmdEntry{Value(cmd), RspType::RSP_STRING}};
    };
    return {
        entry("_getExtCtrl", "ExtCtrl_EN?"),
        entry("_setExtCtrl", "ExtCtrl_EN"),
        entry("_setBeamPatternEnable", "BEAM_PATTERN_STORE_EN"),
        entry("_getBeamPatternEnable", "BEAM_PATTERN_STORE_EN?"),
        entry("_eraseBeamPattern", "BEAM_PATTERN_ERASE"),
        entry("_setBeamPatternStoreTDBS", "BEAM_PATTERN_STORE_TDBS_BEAM"),
        entry("_setBeamPatternStoreFBS", "BEAM_PATTERN_STORE_FBS_BEAM"),
        entry("_applyBeamPatternToBFIC", "BEAM_PATTERN_APPLY_BFIC"),
    };
}

RetType withPatternStore(SwitchPort& port, const std::function<RetType()>& body) {
    RetType chosen;
    std::exception_ptr error;
    try {
        chosen = port.sendKey("_setBeamPatternEnable", Value("1"), std::nullopt);
        if (chosen.isOk()) {
            chosen = port.sendKey("_eraseBeamPattern", Value(), kStoreDelay);
            if (chosen.isOk()) chosen = body();
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The store is closed and applied on every way out; what the closing
    // pair answers changes nothing, but an error of it leaves.
    port.sendKey("_setBeamPatternEnable", Value("0"), std::nullopt);
    port.sendKey("_applyBeamPatternToBFIC", Value(), kStoreDelay);
    if (error) std::rethrow_exception(error);
    return chosen;
}

RetType readFastParallelMode(SwitchPort& port) {
    RetType ret = port.sendKey("_getExtCtrl", Value(), std::nullopt);
    if (!ret.isOk()) return ret;
    std::int64_t n = 0;
    if (ret.data.isInt() || ret.data.isBool()) {
        n = ret.data.isInt() ? ret.data.asInt() : ret.data.asBool();
    } else {
        const std::string text = ret.data.isText() ? ret.data.asText() : pyfmt::str(ret.data);
        auto parsed = pyfmt::parseInt(text);
        if (!parsed) throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(text));
        n = *parsed;
    }
    return RetType::ok(Value(n != 0));
}

RetType writeFastParallelMode(SwitchPort& port, bool toEnable, std::int64_t fbsMode, bool& switched) {
    const std::string arg = std::string(toEnable ? "1" : "0") + "," + pyfmt::repr(fbsMode);
    RetType ret = port.sendKey("_setExtCtrl", Value(arg), std::nullopt);
    if (!ret.isOk()) return ret;
    switched = toEnable;
    return RetType();
}

// ---- the mixin ------------------------------------------------------------------------

// Out of line: the type's identity lives in the core, for every module that casts to it.
BeamSwitchController::~BeamSwitchController() = default;

std::shared_ptr<BeamTableKeeper> BeamSwitchController::beamPatternMgr() {
    if (!mgr_) {
        // A subclass's own making may give nothing: every operation on the
        // table would then fail, so it is refused here, and tried again next time.
        std::shared_ptr<BeamTableKeeper> made = createBeamPatternMgr();
        if (!made) throw TypeError("_create_beam_pattern_mgr() must return a BeamTableKeeper, not None");
        mgr_ = std::move(made);
    }
    return mgr_;
}

RetType BeamSwitchController::getFastParallelMode() { return readFastParallelMode(switchPort()); }

RetType BeamSwitchController::setFastParallelMode(bool toEnable, std::int64_t fbsMode) {
    return writeFastParallelMode(switchPort(), toEnable, fbsMode, externalControl_);
}

RetType BeamSwitchController::eraseFastBeamConfig() {
    return withPatternStore([] { return RetType(); });
}

RetType BeamSwitchController::syncFastBeamConfig() {
    return withPatternStore([this] { return switchPort().rebootDevice(); });
}

}  // namespace orvanta::fastbeam
