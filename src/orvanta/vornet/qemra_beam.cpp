// VornetQemra: the beam lines, the amplifier and converter attenuation and
// the frequency and calibration stubs of the tile.
#include <string>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_integer.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/vornet/editions.hpp"

namespace orvanta::vornet {

namespace {

// Each field goes through fieldText and the texts are joined by commas, with no comma before the
// first, so fields 30, 0 and 1 become "30,0,1" and an empty list gives an empty string.
std::string joined(const std::vector<Value>& fields) {
    std::string out;
    for (const Value& f : fields) {
        if (!out.empty()) out += ",";
        out += fieldText(f);
    }
    return out;
}

// The IC mode whose member name equals the cell mode's name, sent as its numeric value so the wire
// carries a number rather than the name.
Value icModeCode(CellRFMode mode) {
    return Value(enumInfo<ICMode>().byName(enumName(mode))->value);
}

}  // namespace

// ---- beam lines -----------------------------------------------------------------------

RetType VornetQemra::setBeamAngle(const lumo::BeamAngleRequest& r) {
    // A request without slots addresses defaultSlots(), so a beam is never sent for an absent slot
    // list.
    return setBeamAngle(r.gainDb, r.theta, r.phi, r.mode, r.polar, r.slots ? *r.slots : defaultSlots());
}

RetType VornetQemra::setBeamAngle(const Value& gainAttStep, const Value& theta, const Value& phi, const Value& mode,
                                  const Value& polar, const Value& slots) {
    // The slot list becomes one mask value, which setBeamBase sends in the place where a flexible
    // beam sends its window.
    const Value mask(slotMask(slots));
    return setBeamBase(gainAttStep, theta, phi, mode, polar, mask);
}

RetType VornetQemra::setFlexibleBeam(const Value& gainAttStep, const Value& theta, const Value& phi,
                                     const Value& mode, const Value& polar, const Value& beamRange) {
    // The list is passed on unchanged, so setBeamBase reads it as a window of two corners rather
    // than as a mask.
    requireList(beamRange, "beam_range");
    return setBeamBase(gainAttStep, theta, phi, mode, polar, beamRange);
}

// Polarisation is checked before mode, so a DUAL request in STANDBY reports the dual refusal
// first; the fields are gain, theta, phi and the op type, then the range.
RetType VornetQemra::setBeamBase(const Value& gainAttStep, const Value& theta, const Value& phi, const Value& modeGiven,
                                 const Value& polarGiven, const Value& beamRange) {
    const POLARIZATION polar = polarOf(polarGiven);
    if (polar == POLARIZATION::DUAL) return fail(RetCode::ERROR_BF_BEAM, "Not allow dual setting");
    const CellRFMode mode = cellModeOf(modeGiven);
    if (mode == CellRFMode::STANDBY)
        return fail(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: " + std::string(enumName(mode)));
    // The op type is derived from both mode and polarisation, and it travels as the fourth field
    // of the line.
    const OPType op = opTypeOf(mode, polar);
    // Each number keeps its kind on the wire: 30 and 30.0 are two texts.
    std::vector<Value> fields{lineNumber(gainAttStep, "gain_att_step"), lineNumber(theta, "theta"),
                              lineNumber(phi, "phi"), Value(static_cast<std::int64_t>(op))};
    // A plain or big integer is one range field, so gain 3, theta 10, phi 20 with range 5 sends
    // "3,10,20,<op>,5".
    if (beamRange.isInt() || host::bigIntegerText(beamRange)) {
        fields.push_back(lineNumber(beamRange, "beam_range"));
    } else if (beamRange.isList() && !beamRange.isTuple() && beamRange.size() == 2) {
        for (const Value& corner : beamRange.asList()) {
            if (!corner.isList()) throw TypeError("a window corner must be a pair, not " + corner.typeName());
            if (corner.size() < 2) throw ValueError("a window corner must hold two indexes");
            fields.push_back(lineNumber(corner.asList()[0], "a window index"));
            fields.push_back(lineNumber(corner.asList()[1], "a window index"));
        }
    }
    // firmwareRefusal yields a failure only when the reply refuses; otherwise an empty success is
    // returned.
    RetType reply = callKey("_setBeam", Value(joined(fields)));
    if (auto refused = firmwareRefusal(reply, RetCode::ERROR_BF_BEAM, "Set Beam: " + std::string(enumName(mode))))
        return *refused;
    return RetType();
}

// ---- attenuation -------------------------------------------------------------------------

RetType VornetQemra::setAmpAttenuation(const Value& modeGiven, const Value& polarGiven, const Value& attCom,
                                       const Value& attEle, const Value& slots) {
    requireList(slots, "slots");
    const POLARIZATION polar = polarOf(polarGiven);
    const CellRFMode mode = cellModeOf(modeGiven);
    if (mode == CellRFMode::STANDBY)
        return fail(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: " + std::string(enumName(mode)));
    // These calls only validate the steps, and the fields below carry attCom and attEle as they
    // were given.
    lineNumber(attCom, "att_com");
    lineNumber(attEle, "att_ele");
    // The line is the mask and the IC mode code, then one block per polarisation of four element
    // steps and the common step, 12 fields in all. HORIZON with attEle 3 and attCom 5 gives
    // mask,code,3,3,3,3,5,0,0,0,0,0.
    std::vector<Value> fields{Value(slotMask(slots)), icModeCode(mode)};
    // A polarisation not asked for is set to 0, not left as it was.
    for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
        const bool on = flagHas(polar, p);
        for (int i = 0; i < 4; ++i) fields.push_back(on ? attEle : Value(std::int64_t{0}));
        fields.push_back(on ? attCom : Value(std::int64_t{0}));
    }
    RetType reply = callKey("_setAmpIC", Value(joined(fields)));
    // Any reply that is not ok becomes ERROR_CMD naming the reply's code, not the reply's own
    // failure.
    if (!reply.isOk())
        return fail(RetCode::ERROR_CMD, "Set Amp att to device and return error code: " + std::string(enumName(reply.code)));
    return RetType();
}

RetType VornetQemra::setUdAttenuation(const Value& modeGiven, const Value& polarGiven, const Value& udAttStep,
                                      const Value& slots) {
    requireList(slots, "slots");
    (void)polarOf(polarGiven);  // checked only: the converter has one attenuation per direction
    const CellRFMode mode = cellModeOf(modeGiven);
    if (mode == CellRFMode::STANDBY)
        return fail(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: " + std::string(enumName(mode)));
    const Value mask(slotMask(slots));
    RetType reply;
    // TX takes exactly two steps, sent as "mask,a,b"; any mode other than TX is handled as RX
    // below.
    if (mode == CellRFMode::TX) {
        if (!udAttStep.isList()) throw TypeError("object of type '" + udAttStep.typeName() + "' has no len()");
        if (udAttStep.size() != 2) throw ValueError("ud_att_step of TX must hold two values");
        reply = callKey("_setUdicTXAtt", Value(joined({mask, lineNumber(udAttStep.asList()[0], "ud_att_step"),
                                                        lineNumber(udAttStep.asList()[1], "ud_att_step")})));
    } else {
        // RX takes one integer; mask 5 and step 3 give the text "[5, 3]".
        if (!udAttStep.isInt() && !host::bigIntegerText(udAttStep))
            throw TypeError("ud_att_step of RX must be an integer, not " + udAttStep.typeName());
        // The RX command takes the printed pair, brackets and blank included.
        reply = callKey("_setUdicRXAtt",
                        Value("[" + fieldText(mask) + ", " + fieldText(lineNumber(udAttStep, "ud_att_step")) + "]"));
    }
    if (!reply.isOk())
        return fail(RetCode::ERROR_CMD, "Set UDIC att to device and return error code: " + std::string(enumName(reply.code)));
    return RetType();
}

// ---- frequency and calibration stubs ----------------------------------------------------

RetType VornetQemra::setOperatingFreq(const Value& freq) {
    // A frequency is accepted only if it equals a numeric member of supportedFreq_, and nothing is
    // sent to the device. A supportedFreq_ that is not a list refuses every value.
    host::require(freq, "freq");
    if (supportedFreq_.isList())
        for (const Value& f : supportedFreq_.asList())
            if (f.isNumber() && host::equal(f, freq)) return RetType();
    return fail(RetCode::ERROR_FREQ_RANGE, "Freq: " + pyfmt::str(freq) + " is invalid, available frequency range is " +
                                               pyfmt::str(supportedFreq_));
}

// caliTbl_ keeps entries from earlier calls, so slots from earlier calls remain beside the slots
// of this one.
RetType VornetQemra::getCaliTable(const Value& slots) {
    requireList(slots, "slots");
    caliTbl_.set(Value("theta_max"), Value(std::int64_t{60}));
    for (const Value& item : slots.asList()) {
        // Each slot starts from caliTblL2_ when that is a map, otherwise from an empty map.
        Value entry = caliTblL2_.isMap() ? caliTblL2_ : Value::map();
        for (const char* m : {"TX", "RX"}) {
            // An existing TX or RX map is kept so its other keys survive, and a non-map is
            // replaced; only HORIZON and VERTICAL are set to [-8, 0].
            Value modeEntry = entry.find(std::string_view(m)) && entry.find(std::string_view(m))->isMap()
                                  ? *entry.find(std::string_view(m))
                                  : Value::map();
            for (const char* p : {"HORIZON", "VERTICAL"})
                modeEntry.set(Value(p), Value::list({Value(std::int64_t{-8}), Value(std::int64_t{0})}));
            entry.set(Value(m), std::move(modeEntry));
        }
        // The key is the printed slot, so a repeated slot, or 1 and "1", overwrites one entry.
        caliTbl_.set(Value(pyfmt::str(item)), std::move(entry));
    }
    if (logger().enabled(log::DEBUG)) logger().debug("CaliTable: {}", pyfmt::str(caliTbl_));
    return RetType::ok(caliTbl_);
}

}  // namespace orvanta::vornet
