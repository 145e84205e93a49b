// Construction, the command table, the path selectors and the
// external-control guard.
#include "orvanta/ostra/ostra.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ostra/path_checks.hpp"

namespace orvanta::ostra {

namespace {

struct Row {
    const char* key;
    const char* cmd;
};

// The Ostra's keys, in the order they are registered; every reply is text.
constexpr Row kCommands[] = {
    {"_getSysStatus", "GET_SYS_STATUS"},
    {"_setLoFreq", "SET_LO_FREQ"},
    {"_getLoFreq", "GET_LO_FREQ"},
    {"_getLoStatus", "GET_LO_STATUS"},
    {"_setRFFreq", "SET_RF_FREQ"},
    {"_getRFFreq", "GET_RF_FREQ"},
    {"_setRefSource", "SET_REF_CONFIG"},
    {"_getRefSource", "GET_REF_CONFIG"},
    {"_getRefStatus", "GET_REF_STATUS"},
    {"_setBeam", "SETBEAM"},
    {"_setTRx", "TDD"},
    {"_getTRx", "TDD?"},
    {"_setBficConfig", "SET_BFIC_CONFIG"},
    {"_setAllBficEnable", "SET_BEAM_ENABLE"},
    {"_setUdicAtt", "SET_UDIC_ATT"},
    {"_getBficPdet", "GET_BFIC_PDET"},
    {"_getBeamAngle", "GET_BEAM_ANGLE"},
    {"_getAntEleEirp", "GET_ANT_ELE_EIRP"},
};

}  // namespace

std::optional<OstraTMode> tmodeOf(std::int64_t pol, std::int64_t rfMode) {
    for (const TModeRow& r : TMODE_LOOKUP)
        if (r.pol == pol && r.rfMode == rfMode) return r.tmode;
    return std::nullopt;
}

OstraTMode polTRx2TMode(const Value& pol, const Value& rfMode) {
    const std::int64_t p = host::intOf(pol);
    const std::int64_t m = host::intOf(rfMode);
    if (auto t = tmodeOf(p, m)) return *t;
    throw ValueError("Invalid combination of polarization and RF mode: pol=" + pyfmt::str(pol) +
                     ", rf_mode=" + pyfmt::str(rfMode));
}

Ostra::Ostra(std::string sn, std::string address, std::int64_t devtype, std::shared_ptr<comm::DevConnection> connection)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection)) {}

Ostra::Ostra(RestoreTag t) : Device(t) {}

void Ostra::initDevCmd() {
    Device::initDevCmd();
    for (const Row& r : kCommands) cmdList().set(r.key, {Value(r.cmd), RspType::RSP_STRING});
    for (auto& [key, entry] : fastbeam::fbsCmdDict()) cmdList().set(key, entry);
}

void Ostra::onConstructed() {
    logger().debug("{} init", "DevOstra");
    setDfuSupport(true);
    setFpgaSupport(true);
    model_ = OstraModel{};
    // A failed query is no error: the object keeps the older firmware's IF
    // range, and the version the base holds for an unknown one. Only an
    // instrument that did not answer it at all is refused, by instanceInit.
    startIdentityRecord();
    RetType fw = queryFWVer();
    noteIdentityReply(fw);
    if (fw.isOk()) {
        setFwVer(VER(pyfmt::str(fw.data)));
        // All four numbers count: 1.0.0.0 is newer than 1.0.0.
        if (fwVer() > VER("1.0.0")) {
            model_.ifFreqMin = 4000000;
            model_.ifFreqMax = 10000000;
        }
    }
    model_.loFreqMax = model_.rfFreqMax - model_.ifFreqMin;
    model_.loFreqMin = model_.rfFreqMin - model_.ifFreqMax;
    model_.slot = 0;
}

RetType Ostra::validateNotExternalControl() const {
    if (!externalControlEnabled()) return RetType::ok();
    logger().log(log::ERROR, kExternalControlRefusal);
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, std::string(kExternalControlRefusal));
}

std::optional<RetType> externalControlRefusal(const device::Device& d, const Value&) {
    if (!static_cast<const Ostra&>(d).externalControlEnabled()) return std::nullopt;
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, std::string(kExternalControlRefusal));
}

}  // namespace orvanta::ostra
