// A Vornet evaluation board on a calibration table other than the built-in
// one. A dual-polarisation device's store always serves the built-in table,
// whose ranges never give a common or an element step outside 0 to 15 (each
// polarisation's common-gain top lies 7.5 dB or less above its lowest gain,
// and its highest gain 7.5 dB or less above that top), so the step checks
// that refuse such steps are met only on a table with wider ranges. Scripts
// cannot give a device another store, so this library does it in C++: it
// builds the board on a connection of its own, brings it up, hands it a store
// that loaded "<serial>_<frequency>GHz.json" of the files directory as a raw
// table (parseRawJson, as a script loads one into a store), and runs the step
// computation on the gains asked for.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/comm/dev_connection.hpp"
#include "orvanta/public/dev_type.hpp"
#include "orvanta/public/ic_mode.hpp"
#include "orvanta/tables/calibration.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace {

using namespace orvanta;

// Answers as the simulated cell does: its firmware, the IC in TX, register
// read-backs of zeros and 0 to every integer command; keeps every line.
class CellConnection : public comm::DevConnection {
public:
    std::vector<std::string> lines;

    std::string typeName() const override { return "CellConnection"; }
    bool initConnection() override { return true; }
    std::optional<bool> getConnAvailable() override { return true; }
    void setConnTimeout(std::optional<double>) override {}
    bool closeConnection() override { return true; }

protected:
    RetType exchangeCmd(const Value& cmd, RspType rspType, double) override {
        std::string line = cmd.isText() ? cmd.asText() : std::string();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
        if (rspType == RspType::RSP_STRING || rspType == RspType::RSP_LIST) {
            if (line == "GET_FW_VER") return RetType::ok(Value("v1.2.10"));
            if (line == "QUERY_TDD") return RetType::ok(Value("0,tx"));
            std::string zeros = "0";
            for (int i = 1; i < 26; ++i) zeros += ",0";
            return RetType::ok(Value(zeros));
        }
        if (rspType == RspType::RSP_BOOL) return RetType::ok(Value(false));
        return RetType::ok(Value(std::int64_t{0}));
    }
};

Value fourOf(Value v) { return Value::list({v, v, v, v}); }

// One polarisation of the one IC: all channels on, phases 0, the gains given.
Value requested(const double* gains) {
    Value g = Value::list({Value(gains[0]), Value(gains[1]), Value(gains[2]), Value(gains[3])});
    auto one = [](Value ic) { return Value::list({Value::list({std::move(ic)})}); };
    return Value::map({{Value("DISABLE"), one(fourOf(Value(std::int64_t{0})))},
                       {Value("PHASE"), one(fourOf(Value(std::int64_t{0})))},
                       {Value("GAIN"), one(std::move(g))},
                       {Value("COM_STEP"), Value::list({Value::list({Value(std::int64_t{0})})})}});
}

}  // namespace

extern "C" {
// The result code of the step computation in `mode` ("TX" or "RX") for the
// gains of the HORIZON and the VERTICAL channels (four each); its message
// (empty for none) into `msg` and the lines it sent, one a line, into
// `sent`. -1: the bring-up failed; -2: the table could not be loaded.
int fake_vornet_table_steps(const char* mode, const double* horizon, const double* vertical, char* msg, int msgSize,
                            char* sent, int sentSize) {
    auto conn = std::make_shared<CellConnection>();
    auto d = device::makeDevice<vornet::VornetPlon>("SN1", "127.0.0.1",
                                                    static_cast<std::int64_t>(VYXDevType::DEV_VORNET_PLON), conn);
    RetType r;
    {
        auto held = d->lockOrThrow();
        if (!d->instanceInit(false).isOk()) return -1;
        auto store = std::make_shared<tables::CalibrationTableManager>(d->sn(), 28.0, tables::CaliLayout{1, 1, 4});
        if (!store->parseRawJson().isOk()) return -2;
        // The device keeps the store its bring-up made; nothing else replaces it.
        const_cast<std::shared_ptr<tables::CalibrationTableManager>&>(d->caliMgt()) = store;
        conn->lines.clear();
        Value configs = Value::list(
            {Value::map({{Value("HORIZON"), requested(horizon)}, {Value("VERTICAL"), requested(vertical)}})});
        r = d->setDeviceControl(std::string_view(mode) == "RX" ? ICMode::RX : ICMode::TX, 0, &configs);
    }
    std::string lines;
    for (const auto& line : conn->lines) lines += line + "\n";
    std::snprintf(msg, static_cast<std::size_t>(msgSize), "%s", r.msg ? r.msg->c_str() : "");
    std::snprintf(sent, static_cast<std::size_t>(sentSize), "%s", lines.c_str());
    return static_cast<int>(r.code);
}
}
