// What the editions with firmware steering share, and the panel VornetTrevik.
#include "orvanta/vornet/editions.hpp"

#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_integer.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta {
// OPType is registered under the name "_OPType" as a plain enumeration and Slots under its own
// name as a set, both in the device module, so host code sees the same members the header lists.
ORVANTA_ENUM_TABLE_AS(OPType, "_OPType", "orvanta.vyxdev.DevVornet", EnumKind::Plain, ORVANTA_OPTYPE_MEMBERS)
ORVANTA_ENUM_TABLE(Slots, "orvanta.vyxdev.DevVornet", EnumKind::Set, ORVANTA_SLOTS_MEMBERS)
}  // namespace orvanta

namespace orvanta::vornet {

namespace {

// E(value): a member of E, the member of a number, or what E's own call
// makes of any other value (its refusal raised as it is).
template <RegisteredEnum E>
E memberOf(const Value& v) {
    // A value that already is a member passes unchanged; only a number is looked up below.
    if (v.isEnum<E>()) return v.asEnum<E>();
    // A number is accepted only when some member carries it, so an unused number such as 7 for
    // OPType falls through to the ValueError.
    if (auto n = host::memberNumber(enumInfo<E>(), v)) {
        if (enumInfo<E>().byValue(*n)) return static_cast<E>(*n);
    }
    throw ValueError(pyfmt::repr(v) + " is not a valid " + enumInfo<E>().name);
}

}  // namespace

CellRFMode cellModeOf(const Value& v) { return memberOf<CellRFMode>(v); }
POLARIZATION polarOf(const Value& v) { return memberOf<POLARIZATION>(v); }

OPType opTypeOf(CellRFMode mode, POLARIZATION polar) {
    // The operation code's name is the mode's name, an underscore and the polarisation's member
    // name: RX with VERTICAL gives "RX_VERTICAL", code 3. STANDBY or DUAL build a name no member
    // has, hence the KeyError.
    const std::string name = std::string(enumName(mode)) + "_" + enumInfo<POLARIZATION>().memberNameOf(static_cast<std::int64_t>(polar));
    if (const EnumMember* m = enumInfo<OPType>().byName(name)) return static_cast<OPType>(m->value);
    throw KeyError(pyfmt::reprText(name));
}

const Value& requireList(const Value& v, const char* what) {
    // The tuple test stands apart so a tuple is refused even where it passes the list test.
    if (!v.isList() || v.isTuple()) throw TypeError(std::string(what) + " must be a list, not " + v.typeName());
    return v;
}

const Value& lineNumber(const Value& v, const char* what) {
    if (auto big = host::bigIntegerText(v)) {
        // An empty text for a big integer means its digits could not be produced, so it cannot go
        // into a line.
        if (big->empty()) throw ValueError(std::string(what) + " has too many digits to send");
        return v;
    }
    if (!v.isNumber()) throw TypeError(std::string(what) + " must be an integer or a float, not " + v.typeName());
    // The firmware reads digits: "nan" or "inf" would be no number to it.
    if (v.isFloat() && !std::isfinite(v.asDouble())) throw ValueError(std::string(what) + " must be a finite number");
    // The value itself is returned so a caller can check and format in one expression, as setPwrIC
    // does with `disable`.
    return v;
}

std::string fieldText(const Value& v) {
    // An integer past 64 bits is sent as its own digits; every other value as pyfmt::str prints
    // it.
    if (auto big = host::bigIntegerText(v)) return *big;
    return pyfmt::str(v);
}

// ---- shared ---------------------------------------------------------------------------

std::optional<RetType> FirmwareEdition::firmwareRefusal(const RetType& reply, RetCode code,
                                                        const std::string& subject) const {
    // Only an OK reply whose answer is exactly the integer 0 is taken; an OK answer of 1 is still
    // a refusal, with the 1 in the message.
    if (reply.isOk() && reply.data == Value(std::int64_t{0})) return std::nullopt;
    // With no answer at all, the reply's own code name is all there is to report.
    if (reply.data.isNone())
        return failNamed(code, subject + " to device and return error code: " + std::string(enumName(reply.code)));
    return failNamed(code, subject + " to device and return error: " + pyfmt::str(reply.data));
}

RetType FirmwareEdition::setLOFreq(const Value& freq) {
    host::require(freq, "freq");
    // Truncation is toward zero: 28000.9 goes as "28000", -1.5 as "-1"; the same text names the
    // refusal below.
    const std::string khz = host::truncatedText(freq);
    RetType reply = callKey("_setPLOFreq", Value(khz));
    if (auto refused = firmwareRefusal(reply, RetCode::ERROR_UD_FREQ, "Set LO: " + khz)) return *refused;
    return RetType();
}

RetType FirmwareEdition::setFastParallelMode(bool toEnable) {
    RetType state = callKey("_queryExtTR");
    // Only a truth-value answer equal to the wish skips the command; a failed or odd query always
    // sends the switch.
    if (state.data.isBool() && state.data.asBool() == toEnable) return RetType();
    // The switch's own reply is returned as it is, not judged by the firmware answer rule.
    return callKey("_setExtTR", Value(std::int64_t{toEnable ? 1 : 0}));
}

RetType FirmwareEdition::getFastParallelMode() { return callKey("_queryExtTR"); }

RetType FirmwareEdition::getOperatingConfig(CellRFMode) { return RetType(); }

// ---- the panel -------------------------------------------------------------------------

void VornetTrevik::initDevCmd() {
    // The cell's table is filled first, so the keys set after it hold these commands;
    // "_queryExtTR" answers a truth value, which setFastParallelMode compares.
    Vornet::initDevCmd();
    device::CmdTable& t = cmdList();
    t.set("_setBeam", {"SETBEAM", RspType::RSP_INT});
    t.set("_setAllChannel", {"SWITCH_TR_POLAR_CHS", RspType::RSP_INT});
    t.set("_setPWRIC", {"TEST_PWRIC_ALL", RspType::RSP_INT});
    t.set("_setPLOFreq", {"PLO_FREQ_CTRL", RspType::RSP_INT});
    t.set("_setExtTR", {"Rel_TR", RspType::RSP_INT});
    t.set("_queryExtTR", {"QUERY_TR_Rel_STatus?", RspType::RSP_BOOL});
}

void VornetTrevik::onConstructed() {
    // The cell's construction runs first; the chain map, 29.5 GHz and no preloaded table then
    // replace what it set.
    Vornet::onConstructed();
    auto info = currentDevClassInfo();
    logger().debug("{} init", info ? info->className : std::string_view("None"));
    setChainIcMap({1});
    setFreq(Value(29.5));
    setPreLoadTable(false);
    // The 10-second timeout is set only when a connection exists.
    if (connection()) connection()->setConnTimeout(10.0);
}

RetType VornetTrevik::setBeamAngle(const lumo::BeamAngleRequest& r) {
    return setBeamAngle(r.gainDb, r.theta, r.phi, r.polar);
}

namespace {

// (phi + 180) mod 360 into [0, 360) as the host computes it: an integer
// stays one, a real stays real.
Value foldPhi(const Value& phi) {
    if (auto big = host::bigIntegerText(phi)) {
        // The host's big integer arithmetic, digit by digit: n mod 360, never negative.
        const bool negative = big->front() == '-';
        std::int64_t r = 0;
        for (char c : *big)
            if (c >= '0' && c <= '9') r = (r * 10 + (c - '0')) % 360;
        // A negative n maps to 360 - r: -400 gives 40, then 320, and (320 + 180) mod 360 = 140, as
        // (-400 + 180) mod 360 is.
        if (negative && r != 0) r = 360 - r;
        return Value((r + 180) % 360);
    }
    // C++ % keeps the dividend's sign, so 360 is added before the last mod: -190 gives -190 + 180
    // + 360 = 350.
    if (phi.isInt()) return Value((phi.asInt() % 360 + 180 + 360) % 360);
    // fmod also keeps the sign: -200.0 gives -20.0, then 340.0.
    double r = std::fmod(phi.asDouble() + 180.0, 360.0);
    if (r != 0 && r < 0) r += 360.0;
    // fmod(-360.0, 360.0) is -0.0 (phi = -540.0); this turns it into 0.0 so the line never carries
    // "-0.0".
    if (r == 0) r = 0.0;
    return Value(r);
}

}  // namespace

RetType VornetTrevik::setBeamAngle(const Value& gainDb, const Value& theta, const Value& phi, const Value& polarGiven) {
    const POLARIZATION polar = polarOf(polarGiven);
    // DUAL is refused before any number is checked or the device is asked.
    if (polar == POLARIZATION::DUAL) return fail(RetCode::ERROR_BF_BEAM, "Not allow dual setting");
    lineNumber(gainDb, "gain_db");
    lineNumber(theta, "theta");
    lineNumber(phi, "phi");
    // The mode is read from the device first so the operation code follows its current mode; a
    // failed read is the result.
    RetType read = getRFMode();
    if (!read.isOk()) return read;
    const CellRFMode mode = rfMode().asEnum<CellRFMode>();
    if (mode == CellRFMode::STANDBY)
        return fail(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: " + std::string(enumName(mode)));
    const OPType op = opTypeOf(mode, polar);
    // Gain 10, theta 30, phi 0 in TX with HORIZON gives "10,30,180,0".
    const std::string arg = fieldText(gainDb) + "," + fieldText(theta) + "," + fieldText(foldPhi(phi)) + "," +
                            pyfmt::str(Value(static_cast<std::int64_t>(op)));
    RetType reply = callKey("_setBeam", Value(arg));
    if (auto refused = firmwareRefusal(reply, RetCode::ERROR_BF_BEAM, "Set Beam: " + std::string(enumName(mode))))
        return *refused;
    return RetType();
}

RetType VornetTrevik::switchChannel(std::int64_t, bool disable, POLARIZATION polar) {
    // The IC mode comes from the held RF mode, so the channel number plays no part.
    const lumo::ICModeResult ic = getICRFMode(rfMode());
    if (!ic.ok()) return *ic.failure;
    // The line is "<IC mode number>,<AB value>,<1 to disable, else 0>".
    const std::string arg = pyfmt::str(Value(static_cast<std::int64_t>(ic.mode))) + "," +
                            pyfmt::str(Value(getABValue(polar))) + "," + (disable ? "1" : "0");
    RetType reply = callKey("_setAllChannel", Value(arg));
    if (auto refused = firmwareRefusal(reply, RetCode::ERROR_CMD, "Set all channel: " + std::string(enumName(ic.mode))))
        return *refused;
    return RetType();
}

RetType VornetTrevik::setPwrIC(const Value& pwrIC, const Value& disable) {
    // An integer past 64 bits is outside as any other; NaN compares false.
    const auto judged = pwrIC.objectAs<JudgedPwrIC>();
    // A JudgedPwrIC brings the host's verdict; any other value must be a 64-bit number with 1 <= n
    // <= 16, so a real such as 2.5 passes and is sent as "2.5".
    const bool inRange = judged ? judged->inRange()
                                : !host::bigIntegerText(pwrIC) && pwrIC.isNumber() &&
                                      host::lessEqual(Value(std::int64_t{1}), pwrIC) &&
                                      host::lessEqual(pwrIC, Value(std::int64_t{16}));
    if (!inRange) return fail(RetCode::ERROR_CMD_PARAM, "Invalid pwr_ic number, please in range of 1 ~ 16");
    // `disable` is checked only after the range test, and a bad one throws rather than returning a
    // failure.
    RetType reply = callKey("_setPWRIC", Value(fieldText(pwrIC) + "," + fieldText(lineNumber(disable, "disable"))));
    // A failed reply is only logged (its message, or "None") and returned unjudged, without the
    // firmware answer rule.
    if (!reply.isOk()) logger().error("{}", reply.msg ? *reply.msg : "None");
    return reply;
}

}  // namespace orvanta::vornet
