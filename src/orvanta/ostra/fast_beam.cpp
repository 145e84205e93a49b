// The beam switch controller's operations on the Ostra's table keeper: the
// editing and reading of single beams, behind the fast-beam gate, the
// setters behind the external-control guard too. Nothing is sent: the
// table reaches the instrument with syncFastBeamConfig.
#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/fastbeam/keeper.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

namespace {

RetType setPattern(fastbeam::BeamTableKeeper& keeper, std::int64_t id, double freq, const char* field,
                   std::shared_ptr<fastbeam::AnglePair> angle) {
    fastbeam::RecordArgs a;
    a.kwargs = {{Value("freq"), Value(freq)}, {Value(field), Value(std::move(angle))}};
    return keeper.setFBSBeamPattern(id, a);
}

// A gain table's mode: an RFMode member, or a number, which the keeper
// turns into its member (ValueError for one that names none). Anything
// else would make a table of its own that no sync ever writes.
bool isGainMode(const Value& mode) {
    if (mode.isInt() || mode.isBool()) return true;
    return mode.isEnum() && mode.asEnumValue().type->isInteger();
}

// Any other value as RFMode's own call takes it (host::memberNumber): one
// equal to a member (1.0, a NumPy integer) is that member; what the call
// refuses raises its refusal.
Value gainModeOf(const Value& mode) {
    if (isGainMode(mode)) return mode;
    if (auto member = host::memberNumber<RFMode>(mode)) return Value(*member);
    return mode;
}

}  // namespace

std::shared_ptr<fastbeam::BeamTableKeeper> Ostra::createBeamPatternMgr() {
    return std::make_shared<fastbeam::OstraBeamTableKeeper>(isWebMode());
}

RetType Ostra::webForm(RetType got) const {
    if (got.isOk() && isWebMode())
        if (auto record = got.data.objectAs<fastbeam::BeamRecord>()) got.data = record->serialize();
    return got;
}

std::optional<RetType> Ostra::gainModeRefusal(const Value& rfMode) const {
    if (isGainMode(rfMode)) return std::nullopt;
    return refuseLogged(RetCode::ERROR_INVALID_PARAMETER, "Invalid RF mode value: " + pyfmt::str(rfMode) +
                                                            ". Valid values: RFMode.TX (0), RFMode.RX (1)");
}

RetType Ostra::getFastBeamGain(const Value& given, std::int64_t beamId) {
    if (auto refused = fastBeamGate()) return std::move(*refused);
    const Value rfMode = gainModeOf(given);
    if (auto refused = gainModeRefusal(rfMode)) return std::move(*refused);
    return webForm(beamPatternMgr()->getTDBSBeamPattern(rfMode, beamId));
}

RetType Ostra::getFastBeamPattern(std::int64_t beamId) {
    if (auto refused = fastBeamGate()) return std::move(*refused);
    return webForm(beamPatternMgr()->getFBSBeamPattern(beamId));
}

RetType Ostra::setFastBeamGain(const Value& given, std::int64_t beamId, bool enable, std::int64_t comGain,
                               std::int64_t eleGain) {
    if (auto refused = fastBeamGate()) return std::move(*refused);
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    const Value rfMode = gainModeOf(given);
    if (auto refused = gainModeRefusal(rfMode)) return std::move(*refused);
    fastbeam::RecordArgs a;
    a.kwargs = {{Value("enable"), Value(enable)}, {Value("com_gain_db"), Value(comGain)},
                {Value("ele_gain_db"), Value(eleGain)}};
    return beamPatternMgr()->setTDBSBeamPattern(rfMode, beamId, a);
}

RetType Ostra::setFastBeamPatternThetaPhi(std::int64_t beamId, double rfFreq, double theta, double phi) {
    if (auto refused = fastBeamGate()) return std::move(*refused);
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    if (!(rfFreq >= static_cast<double>(model_.rfFreqMin) && rfFreq <= static_cast<double>(model_.rfFreqMax)))
        return refuseLogged(RetCode::ERROR_BF_BEAM, "Invalid RF frequency: " + pyfmt::repr(rfFreq) + " kHz (valid range: " +
                                                      pyfmt::repr(model_.rfFreqMin) + "-" + pyfmt::repr(model_.rfFreqMax) +
                                                      " kHz)");
    const double maxTheta =
        device::maxThetaAtPhi(static_cast<double>(model_.azMax), static_cast<double>(model_.elMax), phi);
    if (!(theta >= 0 && theta <= maxTheta))
        return refuseLogged(RetCode::ERROR_BF_BEAM, "Invalid theta angle: " + pyfmt::repr(theta) + " (max theta=" +
                                                      pyfmt::repr(maxTheta) + " at phi=" + pyfmt::repr(phi) + ")");
    return setPattern(*beamPatternMgr(), beamId, rfFreq, "theta_phi_deg",
                      fastbeam::AnglePair::make(fastbeam::AnglePair::Kind::ThetaPhi, Value(theta), Value(phi)));
}

RetType Ostra::setFastBeamPatternAzEl(std::int64_t beamId, double rfFreq, double azimuth, double elevation) {
    if (auto refused = fastBeamGate()) return std::move(*refused);
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    return setPattern(*beamPatternMgr(), beamId, rfFreq, "az_el_deg",
                      fastbeam::AnglePair::make(fastbeam::AnglePair::Kind::AzEl, Value(azimuth), Value(elevation)));
}

}  // namespace orvanta::ostra
