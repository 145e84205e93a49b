// Beam table files as users keep and copy them: any text reads as a table
// or fails cleanly; a table of an older layout converts or is refused; and
// every table read writes back to text that reads as the same table.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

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

// Writes and reads back; the text must read as the table it came from.
void roundTrip(const Value& table) {
    std::string text;
    try {
        text = beamTableText(table);
    } catch (const std::exception&) {
        return;  // NaN and the like have no file form
    }
    const Value again = readBeamTableText(text);
    if (pyfmt::repr(again) != pyfmt::repr(table) || beamTableText(again) != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    beam_fixture::silenceLog();
    static const log::Logger logger("BeamTbl");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Value table;
    try {
        table = readBeamTableText(text);
    } catch (const std::exception&) {
        return 0;
    }
    roundTrip(table);
    if (!table.find(std::string_view("VERSION"))) {
        for (const char* kit : {"", "K1"}) {
            Value converted = table;
            try {
                UpgradeResult up = upgradeBeamTable(converted, UpgradeContext{kLayout, ranges(), 7, Value(28), kit, logger});
                if (up.refused) continue;
            } catch (const std::exception&) {
                continue;
            }
            roundTrip(converted);
        }
    }
    const BeamChecks checks;
    const BeamEditContext ctx{kLayout, ranges(), 64, checks, logger};
    for (RFMode mode : {RFMode::TX, RFMode::RX}) {
        for (std::int64_t id : {0, 1, 64}) {
            try {
                (void)readBeam(table, mode, id, ctx);
            } catch (const std::exception&) {
            }
        }
    }
    return 0;
}
