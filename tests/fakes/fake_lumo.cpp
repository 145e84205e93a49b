// A family that subclasses the Lumo in C++, as an edition does: one registry
// row (type 98), added when the tests load this library into the process.
// Its class replaces the IC-mode query and the engine entry, counting what
// reaches them, so a test sees the base's steering and beam-table sync go
// through the replacements. The class has no Python binding, so the service
// shows its device as a plain device: the C functions below run the base's
// operations on it from C++ (through a Lumo reference, under the device's
// lock), read the counts and make the IC-mode query refuse or ask the
// device first.
#include <atomic>
#include <cstdio>
#include <string_view>

#include "orvanta/device/family.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace {

using namespace orvanta;
using lumo::ICModeResult;
using lumo::Lumo;

std::atomic<int> modeQueries{0};
std::atomic<int> engineRuns{0};
std::atomic<int> flatOffers{0};
std::atomic<bool> refuseMode{false};
std::atomic<bool> askDevice{false};

class Edition;
// The edition built last, while it lives.
std::atomic<Edition*> live{nullptr};

class Edition : public Lumo {
public:
    Edition(std::string sn, std::string address, std::int64_t devtype, std::shared_ptr<comm::DevConnection> connection)
        : Lumo(std::move(sn), std::move(address), devtype, std::move(connection)) {
        // One board of one IC, tables read at bring-up, the kit fixtures' type.
        setChainIcMap({1});
        setPreLoadTable(true);
        setSupportDevTypes({static_cast<std::int64_t>(VYXDevType::DEV_MIREL_39A)});
        constructDefaultTC(Value::list({Value(std::int64_t{8}), Value(std::int64_t{6}), Value(std::int64_t{2}),
                                        Value(std::int64_t{11})}));
        live = this;
    }
    ~Edition() override {
        Edition* self = this;
        live.compare_exchange_strong(self, nullptr);
    }

    std::string typeName() const override { return "Edition"; }

    // An edition whose slot has no mode refuses the way its query answers;
    // one that asks its device first sends a query each time.
    ICModeResult getICRFMode(const Value& mode, std::optional<std::int64_t> slotBit) override {
        ++modeQueries;
        if (refuseMode) return ICModeResult{ICMode::STANDBY, RetType(RetCode::ERROR_BF_RFMODE, "slot has no RF mode")};
        if (askDevice) {
            RetType asked = callKey("_queryTDBS");
            if (!asked.isOk()) return ICModeResult{ICMode::STANDBY, asked};
        }
        return Lumo::getICRFMode(mode, slotBit);
    }

    void planChains(ICMode mode, std::int64_t beamID, EngineGroup& group, lumo::EnginePlan& plan) override {
        ++engineRuns;
        if (group.flat) ++flatOffers;
        Lumo::planChains(mode, beamID, group, plan);
    }
};

const device::FamilyRow row{device::Family{"FakeEdition",
                                           "fake_edition",
                                           {{static_cast<VYXDevType>(98), "Edition"}},
                                           DevInterface::LAN,
                                           true,
                                           device::factoryOf<Edition>()}};

}  // namespace

namespace {

// The base's operation named `op` on the edition, as a caller holding a
// Lumo reference runs it.
RetType run(Lumo& d, std::string_view op) {
    if (op == "select kit") return d.selectAAKit("K1");
    if (op == "TX mode") return d.setRFMode(Value(RFMode::TX));
    if (op == "steer") return d.setBeamAngle(Value(-6.0), Value(std::int64_t{10}), Value(std::int64_t{0}));
    if (op == "load and sync") return d.loadBeamPatternTable(true, false);
    if (op == "load") return d.loadBeamPatternTable(false, false);
    if (op == "sync one group") return d.syncBeamPatternTable(RFMode::TX, 1, 2);
    return RetType(RetCode::ERROR_CMD, "no such operation");
}

}  // namespace

extern "C" {
// The result code of the operation; its message (empty for none) into `msg`.
int fake_edition_run(const char* op, char* msg, int size) {
    Edition* d = live;
    if (!d) return -1;
    RetType r;
    {
        auto held = d->lockOrThrow();
        r = run(*d, op);
    }
    const std::string text = r.msg ? *r.msg : "";
    std::snprintf(msg, static_cast<std::size_t>(size), "%s", text.c_str());
    return static_cast<int>(r.code);
}
int fake_edition_mode_queries() { return modeQueries.exchange(0); }
int fake_edition_engine_runs() { return engineRuns.exchange(0); }
int fake_edition_flat_offers() { return flatOffers.exchange(0); }
void fake_edition_refuse_mode(int refuse) { refuseMode = refuse != 0; }
void fake_edition_ask_device(int ask) { askDevice = ask != 0; }
}
