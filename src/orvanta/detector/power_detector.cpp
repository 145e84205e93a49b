#include "orvanta/detector/power_detector.hpp"

#include <limits>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/comm/serial_connection.hpp"

namespace orvanta::detector {

namespace {

constexpr const char* kReInitFailed = "ComPort connection init failed, please check ComPort status";
constexpr const char* kCalibrate = "Please calibrate PD";

// Equality with a whole number as the host compares numbers: 0, 0.0 and
// false are all equal to 0; text, lists and none equal no number.
bool numberEquals(const Value& v, std::int64_t n) {
    switch (v.kind()) {
        case Value::Kind::Bool: return (v.asBool() ? 1 : 0) == n;
        case Value::Kind::Int: return v.asInt() == n;
        case Value::Kind::Float: return v.asDouble() == static_cast<double>(n);
        default: return false;
    }
}

// Volts to millivolts, keeping the kind of number the detector sent.
Value times1000(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Bool: return Value(std::int64_t{v.asBool() ? 1000 : 0});
        case Value::Kind::Int: {
            std::int64_t out;
            if (__builtin_mul_overflow(v.asInt(), std::int64_t{1000}, &out))
                throw ValueError("the voltage reading is out of range: " + pyfmt::repr(v));
            return Value(out);
        }
        case Value::Kind::Float: return Value(v.asDouble() * 1000.0);
        default: throw TypeError("the voltage reading is not a number: " + pyfmt::repr(v));
    }
}

// Sets a label's entry, keeping the label's place when it is already there.
void mergeInto(Value::Map& cache, const Value::Map& config) {
    for (const auto& [label, entry] : config) {
        bool found = false;
        for (auto& kept : cache) {
            if (kept.first == label) {
                kept.second = entry;
                found = true;
                break;
            }
        }
        if (!found) cache.emplace_back(label, entry);
    }
}

}  // namespace

PD::PD(std::string sn, std::string address, std::int64_t devtype, std::shared_ptr<comm::DevConnection> connection)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection), DevInterface::COMPORT) {}

std::string PD::genCmd(std::int64_t cmdId, const Value& data) const {
    std::string text = json::dumps(Value::map({{Value("CmdId"), Value(cmdId)}, {Value("Data"), Value::list({data})}}));
    logger().debug("GenCmd: {}", text);
    return text;
}

// The detector's own commands stand in for the base's: none of the base's
// keys is registered.
void PD::initDevCmd() {
    cmdList().set("initPdDev", {Value(genCmd(kInit)), RspType::RSP_INT});
    cmdList().set("_querySN", {Value(genCmd(kSn)), RspType::RSP_STRING});
    cmdList().set("_qHWVer", {Value(genCmd(kHwVer)), RspType::RSP_STRING});
    cmdList().set("_qFWVer", {Value(genCmd(kFwVer)), RspType::RSP_STRING});
}

void PD::onConstructed() { logger().debug("{} init", "DevPowerDetector"); }

RetType PD::instanceInit(bool) {
    try {
        if (!checkState(DevInitState::ST_COMM))
            return RetType(RetCode::ERROR_INIT_OBJECT, "Current state can't process init");
        // A missing key or a connection that raises is a failure of the
        // bring-up itself, answered below with the state it happened in.
        Value line;
        RspType rsp = RspType::RSP_NONE;
        if (auto refused = keyLine("initPdDev", Value(), line, rsp)) throw KeyError(refused->msg.value_or("initPdDev"));
        RetType reply = sendUnguarded(line, rsp);
        // A refusal whose data is 0 still counts as done: detectors answer so.
        if (!reply.isOk() && !numberEquals(reply.data, 0)) return reply;
        setDevState(DevInitState::ST_INIT_OK);
        if (auto n = openings()) upAt_ = static_cast<std::int64_t>(*n);
        logger().info("Device {} init done", sn());
        return RetType();
    } catch (const std::exception& e) {
        auto state = devState();
        std::string msg = "Exception during init state: " + (state ? std::string(enumName(*state)) : std::string("None"));
        logger().exception(msg, e);
        return RetType(RetCode::ERROR_DEV_NOT_INIT, msg);
    }
}

RetType PD::getVoltageValue(const Value& freq) {
    RetType r = getPDValue(kVoltage, freq);
    if (!r.isOk()) return r;
    r.data = times1000(r.data);
    return r;
}

RetType PD::getPowerValue(const Value& freq) { return getPDValue(kPower, freq); }

RetType PD::getPDValue(std::int64_t cmdId, const Value& freq) {
    if (!isWebMode()) {
        auto lock = wait::lock(linkMutex_);
        auto conn = connection();
        std::optional<bool> up = conn ? conn->getConnAvailable() : std::nullopt;
        if (up != true || restartedSinceBringUp()) {
            logger().info("Detect PD not cennected, trying to reconnect and re-init & re-cali");
            RetType back = up != true ? recoverLocked() : bringBackLocked();
            if (!back.isOk()) return back;
        }
    }
    const auto before = openings();
    RetType reply = sendCMD(Value(genCmd(cmdId, freq)), RspType::RSP_INT);
    if (!isWebMode() && upAt_ >= 0 && before && openings() != before) {
        // The adapter was replugged during the exchange and the connection
        // reopened it: the answer came from a detector that had just
        // restarted, without its set-up. It is brought back (unless another
        // reader did meanwhile) and asked again, once.
        auto lock = wait::lock(linkMutex_);
        if (restartedSinceBringUp()) {
            logger().info("Detect PD not cennected, trying to reconnect and re-init & re-cali");
            RetType back = bringBackLocked();
            if (!back.isOk()) return back;
        }
        reply = sendCMD(Value(genCmd(cmdId, freq)), RspType::RSP_INT);
    }
    if (!reply.isOk()) return reply;
    if (cmdId == kVoltage && numberEquals(reply.data, 0))
        return RetType(RetCode::ERROR_PD_SOURCE, "Please connect the signal source");
    if (cmdId == kPower && numberEquals(reply.data, -1000)) return RetType(RetCode::ERROR_PD_CALI, kCalibrate);
    return reply;
}

RetType PD::recoverInitAndCali() {
    auto lock = wait::lock(linkMutex_);
    return recoverLocked();
}

RetType PD::recoverLocked() {
    auto conn = connection();
    bool open = false;
    if (auto serial = std::dynamic_pointer_cast<comm::ComPortConn>(conn)) open = serial->initConnection(true);
    else if (conn) open = conn->initConnection();  // no reboot line: a plain reopen
    if (!open) return RetType(RetCode::ERROR_COMM_INIT, kReInitFailed);
    return bringBackLocked();
}

RetType PD::bringBackLocked() {
    setDevState(DevInitState::ST_DEV_INIT);
    RetType init = instanceInit(false);
    // A detector that did not come up is not given its calibration; its
    // bring-up result says why.
    if (!init.isOk()) return init;
    RetType cali = reCaliConfig();
    if (!cali.isOk()) return cali;
    return RetType();
}

std::optional<std::uint64_t> PD::openings() const {
    auto serial = std::dynamic_pointer_cast<comm::ComPortConn>(connection());
    if (!serial) return std::nullopt;
    return serial->openings();
}

bool PD::restartedSinceBringUp() const {
    const std::int64_t at = upAt_;
    auto n = openings();
    return at >= 0 && n && static_cast<std::int64_t>(*n) != at;
}

RetType PD::reboot() {
    auto lock = wait::lock(linkMutex_);
    setDevState(DevInitState::ST_COMM);
    if (auto conn = connection()) conn->closeConnection();
    if (!recoverLocked().isOk()) return RetType(RetCode::ERROR, "Reboot failed");
    return RetType();
}

RetType PD::sendCali(const std::string& cmd) {
    RetType r = sendCMD(Value(cmd), RspType::RSP_INT);
    r.data = Value();
    logger().info("setCaliConfig return: {}", r.str());
    return r;
}

RetType PD::setCaliConfig(const Value& config) {
    if (!config.isMap()) throw TypeError("config must be a key-value map");
    // The command is written before the cache takes the entries, so that an
    // entry that cannot be sent never stays in the cache to fail every replay.
    const std::string cmd = genCmd(kCali, config);
    {
        std::lock_guard lock(cacheMutex_);
        mergeInto(caliCache_, config.asMap());
    }
    return sendCali(cmd);
}

RetType PD::reCaliConfig() {
    // The cache only grows and keeps its order, so walking it by place sends
    // every label once, each with its entry as it is when its turn comes,
    // while another thread may set entries meanwhile.
    for (std::size_t i = 0;; ++i) {
        Value single;
        {
            std::lock_guard lock(cacheMutex_);
            if (i >= caliCache_.size()) break;
            single = Value::map({caliCache_[i]});
        }
        if (!sendCali(genCmd(kCali, single)).isOk()) return RetType(RetCode::ERROR_PD_CALI, kCalibrate);
    }
    return RetType();
}

Value PD::caliCache() const {
    std::lock_guard lock(cacheMutex_);
    return Value::map(caliCache_);
}

void PD::setCaliCache(const Value& cache) {
    if (!cache.isMap()) throw TypeError("the calibration cache must be a key-value map");
    std::lock_guard lock(cacheMutex_);
    caliCache_ = cache.asMap();
}

}  // namespace orvanta::detector
