// The beam table of one device at one frequency and kit, as data: its file
// name, its default beams and default table, the text of its file, and the
// conversion of the two older file layouts into the current one.
//
// Everything here works on values handed in and touches no file, so the
// store (beam_store.hpp) and the fuzz targets share it. Range tables are
// read as the calibration store hands them over: DR a map of mode name to
// [min, max], COMDR and ELEDR lists indexed by the mode's number, then by
// board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::tables {

// A beam table file larger than this is refused unread: a full table of 64 +
// 64 per-channel beams on 16 channels is about 150 kB.
inline constexpr std::size_t kMaxBeamFileBytes = std::size_t{16} << 20;

struct BeamLayout {
    std::int64_t boards = 0;
    std::int64_t icsPerBoard = 0;
    std::int64_t channelsPerIc = 0;
    // OverflowError past 64 bits (the layout comes from the caller).
    std::int64_t totalCh() const;
};

// The most channels a beam of the grouped layout may hold: every beam made
// by default is built channel by channel.
inline constexpr std::int64_t kMaxBeamChannels = std::int64_t{1} << 16;

struct BeamRanges {
    Value dr = Value::map();
    Value comdr = Value::map();
    Value eledr = Value::map();
};

// "v2.0.0"
std::string currentBeamTableVersion();

// The frequency as it shows in a file name: "28" for 28 and 28.0, the
// shortest round-trip text otherwise ("27.5").
std::string beamFreqText(const Value& freq);
// "Beam_Configuration_<sn>_<freq>GHz[_<kit>].json"
std::string beamFileName(std::string_view sn, const Value& freq, std::string_view kit);

// Fills `beam` in place with the default entry of `type` for `mode`: an angle
// beam at the top of the mode's gain range, or every board and channel at its
// calibrated maximum. Throws when the range tables lack the mode or a board,
// and ValueError for a layout that is not one IC of several channels per board.
void fillDefaultBeam(Value& beam, BeamType type, RFMode mode, const BeamLayout& layout, const BeamRanges& ranges);
Value defaultBeam(BeamType type, RFMode mode, const BeamLayout& layout, const BeamRanges& ranges);

// The identification fields and empty TX and RX maps.
Value defaultBeamTable(std::string_view sn, std::int64_t devtype, const Value& freq, std::string_view kit);

// The file's text: two-space indentation, text unescaped beyond ASCII, no
// line break at the end. Throws TypeError for a value JSON has no form for,
// NaN and infinities included.
std::string beamTableText(const Value& table);

// Reads a file's text; throws ValueError for text that is not one JSON object.
Value readBeamTableText(std::string_view text);

struct UpgradeContext {
    BeamLayout layout;
    const BeamRanges& ranges;
    std::int64_t devtype = 0;
    Value freq;
    std::string kit;
    const log::Logger& logger;
};

// Converts a table without "VERSION" (the layouts "v1.1.0" and before) in
// place into the current layout and returns the version text it found. A
// beam whose per-channel list does not fit the device comes back as its
// ERROR_BF_BEAM_FILE result; every other fault throws. `table` is left
// partly converted on failure: convert a copy.
struct UpgradeResult {
    Value version;
    std::optional<RetType> refused;
};
UpgradeResult upgradeBeamTable(Value& table, const UpgradeContext& ctx);

// Version texts compare as text: "v1.0.9" < "v1.1.0" <= "v1.10.0".
bool versionBelow(std::string_view a, std::string_view b);

// Python's == between a table's number and an integer (True == 1, 0.0 == 0).
bool numberEquals(const Value& v, std::int64_t n);

// Map access as the host's subscription words its failures.
const Value& item(const Value& v, std::string_view key);
Value& item(Value& v, std::string_view key);
const Value& itemAt(const Value& v, std::int64_t index);
// Removes `key` from a map; false when it was not there.
bool eraseKey(Value& map, std::string_view key);

}  // namespace orvanta::tables
