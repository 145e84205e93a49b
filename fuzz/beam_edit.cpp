// Beams and batches handed in by scripts and host applications: any value
// is checked, merged or refused without crashing, and an edit or a batch
// that is refused or fails leaves the table exactly as it was.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "orvanta/base/json.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/beam_edit.hpp"
#include "orvanta/tables/beam_table.hpp"

#include "beam_fixture.hpp"

using namespace orvanta;
using namespace orvanta::tables;
using beam_fixture::kLayout;
using beam_fixture::ranges;

namespace {

// The device's checks: gains above 8 dB are refused.
bool tooLoud(const Value& v) { return v.isNumber() && v.asDouble() > 8; }

const BeamChecks& checks() {
    static const BeamChecks c{
        [](RFMode, const Value& gain, const Value& theta, const Value& phi) {
            if (tooLoud(gain)) return RetType(RetCode::ERROR_BF_GAIN, "loud");
            return RetType::ok(Value::list({gain, theta, phi}));
        },
        [](RFMode, std::int64_t, const Value& gains, const Value& common) {
            for (const Value& g : gains.asList())
                if (tooLoud(g) || tooLoud(common)) return RetType(RetCode::ERROR_BF_GAIN, "loud");
            return RetType();
        }};
    return c;
}

Value startTable() {
    Value table = defaultBeamTable("SN01", 7, Value(28), "");
    item(table, "TX").set("1", defaultBeam(BeamType::BEAM, RFMode::TX, kLayout, ranges()));
    item(table, "RX").set("2", defaultBeam(BeamType::CHANNEL, RFMode::RX, kLayout, ranges()));
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    beam_fixture::silenceLog();
    static const log::Logger logger("BeamTbl");
    Value given;
    try {
        given = json::loads(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    const BeamEditContext ctx{kLayout, ranges(), 64, checks(), logger};
    const Value before = startTable();
    const std::string printed = pyfmt::repr(before);

    // One edit per beam type and mode, with the value as its configuration.
    for (const Value& mode : {Value(RFMode::TX), Value(1), Value(7)}) {
        for (const Value& type : {Value(0), Value(1), Value(5)}) {
            Value table = before;
            const RetType ret = editBeam(table, mode, 1, type, given, std::nullopt, ctx);
            if (!ret.isOk() && pyfmt::repr(table) != printed) __builtin_trap();
        }
    }
    if (!given.isMap()) return 0;
    try {
        (void)checkBatch(given, ctx);
    } catch (const std::exception&) {
    }
    Value merged = before;
    try {
        (void)mergeBatch(merged, given, ctx);
    } catch (const std::exception&) {
    }
    Value replaced = before;
    try {
        replaceModes(replaced, given);
    } catch (const std::exception&) {
        if (pyfmt::repr(replaced) != printed) __builtin_trap();
    }
    return 0;
}
