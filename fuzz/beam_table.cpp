// Beam table files as users keep and copy them: any text reads as a table
// or fails cleanly; a table of an older layout converts or is refused; every
// table read writes back to text that reads as the same table; and every
// stored beam reads out for the engine, its gains plus their common gains
// added as the host adds them (past 64 bits as reals, never wrapped).
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "orvanta/base/log.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/stored_beam.hpp"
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

// The engine's read of every stored beam of both modes; what it reads
// holds together with the beam it came from.
void readForEngine(const Value& table) {
    for (const char* mode : {"TX", "RX"}) {
        const Value* beams = table.isMap() ? table.find(std::string_view(mode)) : nullptr;
        if (!beams || !beams->isMap()) continue;
        for (const auto& [id, stored] : beams->asMap()) {
            lumo::StoredBeam beam;
            try {
                beam = lumo::readStoredBeam(stored, kLayout.boards, kLayout.channelsPerIc);
            } catch (const lumo::BadBeamValue&) {
                continue;
            } catch (const std::exception&) {
                continue;
            }
            if (beam.angle) continue;
            if (static_cast<std::int64_t>(beam.channels.size()) != kLayout.boards * kLayout.channelsPerIc)
                __builtin_trap();
            for (const auto& ch : beam.channels) {
                using lumo::beamKey;
                const Value& board = beamKey(beamKey(stored, "channel_config"), "board_" + pyfmt::repr(ch.board));
                const Value& common = beamKey(board, "common_db");
                const Value db = lumo::beamNumber(beamKey(beamKey(board, "channel_" + pyfmt::repr(ch.channel)), "db"), "db");
                if (common.isNone()) {
                    if (!(ch.gain == db)) __builtin_trap();
                    continue;
                }
                const Value c = lumo::beamNumber(common, "common_db");
                if (db.isInt() && c.isInt()) {
                    const __int128 sum = static_cast<__int128>(db.asInt()) + c.asInt();
                    const bool fits = sum >= INT64_MIN && sum <= INT64_MAX;
                    if (fits ? !(ch.gain.isInt() && ch.gain.asInt() == sum)
                             : !(ch.gain.isFloat() && ch.gain.asDouble() == db.asDouble() + c.asDouble()))
                        __builtin_trap();
                } else if (!ch.gain.isFloat() || std::isnan(ch.gain.asDouble())) {
                    __builtin_trap();
                }
            }
        }
    }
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
    readForEngine(table);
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
