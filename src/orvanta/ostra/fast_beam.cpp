// The beam switch controller's operations on the Ostra's table keeper.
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

}  // namespace

std::shared_ptr<fastbeam::BeamTableKeeper> Ostra::createBeamPatternMgr() {
    return std::make_shared<fastbeam::OstraBeamTableKeeper>(isWebMode());
}

RetType Ostra::getFastBeamGain(const Value& rfMode, std::int64_t beamId) {
    return beamPatternMgr()->getTDBSBeamPattern(rfMode, beamId);
}

RetType Ostra::getFastBeamPattern(std::int64_t beamId) { return beamPatternMgr()->getFBSBeamPattern(beamId); }

RetType Ostra::setFastBeamGain(const Value& rfMode, std::int64_t beamId, bool enable, std::int64_t comGain,
                               std::int64_t eleGain) {
    fastbeam::RecordArgs a;
    a.kwargs = {{Value("enable"), Value(enable)}, {Value("com_gain_db"), Value(comGain)},
                {Value("ele_gain_db"), Value(eleGain)}};
    return beamPatternMgr()->setTDBSBeamPattern(rfMode, beamId, a);
}

RetType Ostra::setFastBeamPatternThetaPhi(std::int64_t beamId, double rfFreq, double theta, double phi) {
    return setPattern(*beamPatternMgr(), beamId, rfFreq, "theta_phi_deg",
                      fastbeam::AnglePair::make(fastbeam::AnglePair::Kind::ThetaPhi, Value(theta), Value(phi)));
}

RetType Ostra::setFastBeamPatternAzEl(std::int64_t beamId, double rfFreq, double azimuth, double elevation) {
    return setPattern(*beamPatternMgr(), beamId, rfFreq, "az_el_deg",
                      fastbeam::AnglePair::make(fastbeam::AnglePair::Kind::AzEl, Value(azimuth), Value(elevation)));
}

}  // namespace orvanta::ostra
