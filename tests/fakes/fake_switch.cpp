// A device that is also a beam switch controller, in C++ only: the core's
// Device and fastbeam::BeamSwitchController as its two bases, the device
// giving the controller its port (its keys and its reboot). One registry
// row (type 97), added when the tests load this library into the process.
// Its sync brackets a body the tests choose (two beam lines, a refusal, an
// error, or the controller's default); the C functions below run the
// controller's operations on the live device from C++, under its lock.
#include <atomic>
#include <cstdio>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/device/family.hpp"
#include "orvanta/fastbeam/controller.hpp"

namespace {

using namespace orvanta;
namespace fb = orvanta::fastbeam;

std::atomic<int> keepersMade{0};
// 0: two beam lines, 1: a refusal, 2: an error, 3: the controller's default.
std::atomic<int> bodyKind{0};

class Switch;
std::atomic<Switch*> live{nullptr};

class Switch : public device::Device, public fb::BeamSwitchController {
public:
    Switch(std::string sn, std::string address, std::int64_t devtype, std::shared_ptr<comm::DevConnection> connection)
        : Device(std::move(sn), std::move(address), devtype, std::move(connection)) {
        live = this;
    }
    ~Switch() override {
        Switch* self = this;
        live.compare_exchange_strong(self, nullptr);
    }
    std::string typeName() const override { return "Switch"; }

    void initDevCmd() override {
        Device::initDevCmd();
        for (auto& [key, entry] : fb::fbsCmdDict()) cmdList().set(key, entry);
    }

    std::shared_ptr<fb::BeamTableKeeper> createBeamPatternMgr() override {
        ++keepersMade;
        return std::make_shared<fb::OstraBeamTableKeeper>(isWebMode());
    }
    RetType getFastBeamGain(const Value& rfMode, std::int64_t beamId) override {
        return beamPatternMgr()->getTDBSBeamPattern(rfMode, beamId);
    }
    RetType getFastBeamPattern(std::int64_t beamId) override { return beamPatternMgr()->getFBSBeamPattern(beamId); }
    RetType setFastBeamGain(const Value& rfMode, std::int64_t beamId, bool enable, std::int64_t com,
                            std::int64_t ele) override {
        fb::RecordArgs a;
        a.kwargs = {{Value("enable"), Value(enable)}, {Value("com_gain_db"), Value(com)}, {Value("ele_gain_db"), Value(ele)}};
        return beamPatternMgr()->setTDBSBeamPattern(rfMode, beamId, a);
    }
    RetType setFastBeamPatternThetaPhi(std::int64_t beamId, double rfFreq, double theta, double phi) override {
        return setPattern(beamId, rfFreq, "theta_phi_deg", fb::AnglePair::make(fb::AnglePair::Kind::ThetaPhi, theta, phi));
    }
    RetType setFastBeamPatternAzEl(std::int64_t beamId, double rfFreq, double az, double el) override {
        return setPattern(beamId, rfFreq, "az_el_deg", fb::AnglePair::make(fb::AnglePair::Kind::AzEl, az, el));
    }

    RetType syncFastBeamConfig() override {
        if (bodyKind == 3) return BeamSwitchController::syncFastBeamConfig();
        return withPatternStore([this]() -> RetType {
            if (bodyKind == 1) return RetType(RetCode::ERROR_BF_BEAM, "body refused");
            if (bodyKind == 2) throw ValueError("body raised");
            RetType r = callKey("_setBeamPatternStoreFBS", Value("0,1"));
            if (!r.isOk()) return r;
            return callKey("_setBeamPatternStoreTDBS", Value("0,2"));
        });
    }

protected:
    fb::SwitchPort& switchPort() override { return port_; }

private:
    RetType setPattern(std::int64_t id, double freq, const char* field, std::shared_ptr<fb::AnglePair> angle) {
        fb::RecordArgs a;
        a.kwargs = {{Value("freq"), Value(freq)}, {Value(field), Value(std::move(angle))}};
        return beamPatternMgr()->setFBSBeamPattern(id, a);
    }

    fb::DeviceSwitchPort port_{*this};
};

const device::FamilyRow row{device::Family{"FakeSwitch",
                                           "fake_switch",
                                           {{static_cast<VYXDevType>(97), "Switch"}},
                                           DevInterface::LAN,
                                           false,
                                           device::factoryOf<Switch>()}};

RetType run(Switch& d, std::string_view op) {
    if (op == "erase") return d.eraseFastBeamConfig();
    if (op == "sync") return d.syncFastBeamConfig();
    if (op == "parallel on") return d.setFastParallelMode(true);
    if (op == "parallel off 2") return d.setFastParallelMode(false, 2);
    if (op == "parallel?") return d.getFastParallelMode();
    if (op == "set phase") return d.setFastBeamPatternAzEl(3, 27e6, -10, 5);
    if (op == "set gain") return d.setFastBeamGain(Value(RFMode::RX), 4, true, 2, 3);
    return RetType(RetCode::ERROR_CMD, "no such operation");
}

}  // namespace

extern "C" {
// The result code of the operation (-1: no device, -2: it raised); its
// message, or the error's text, into `msg`; its data as text into `data`.
int fake_switch_run(const char* op, char* msg, int size, char* data, int dataSize) {
    Switch* d = live;
    if (!d) return -1;
    RetType r;
    try {
        auto held = d->lockOrThrow();
        r = run(*d, op);
    } catch (const std::exception& e) {
        std::snprintf(msg, static_cast<std::size_t>(size), "%s", e.what());
        return -2;
    }
    std::snprintf(msg, static_cast<std::size_t>(size), "%s", r.msg ? r.msg->c_str() : "");
    std::snprintf(data, static_cast<std::size_t>(dataSize), "%s", r.data.isNone() ? "" : r.data.isBool() ? (r.data.asBool() ? "True" : "False") : "?");
    return static_cast<int>(r.code);
}
int fake_switch_external_control() {
    Switch* d = live;
    return d ? d->externalControlEnabled() : -1;
}
int fake_switch_keepers_made() { return keepersMade.exchange(0); }
void fake_switch_body(int kind) { bodyKind = kind; }
}
