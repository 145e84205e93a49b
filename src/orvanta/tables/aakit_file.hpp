// The antenna-kit file: one CSV row per kit field, the key in the first cell.
// Kit files are outside input (users copy them between machines), so the
// reader is bounded and never trusts a count or a name it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/value.hpp"

namespace orvanta::tables {

// Far beyond any kit (a few hundred channels), small enough to read whole.
inline constexpr std::size_t kMaxKitFileBytes = 1 << 20;

// One CSV row with minimal quoting, ended by CR LF.
std::string csvRow(std::span<const std::string> cells);

// What reading one kit file came to.
struct KitFileRead {
    enum class Stop {
        None,          // read to the end
        DevType,       // a device type the store does not accept (`number`)
        Type,          // a kit type above 1 (`number`)
        ChannelCount,  // an offset row of `count` cells under `key`
        Failure,       // unreadable text, or a cell of the wrong kind (`failure`)
    };
    Stop stop = Stop::None;
    std::string name;  // the name row's value; empty when there was none
    Value record = Value::map();
    std::int64_t number = 0;
    std::string key;
    std::size_t count = 0;
    std::exception_ptr failure;

    bool yieldsKit() const { return stop == Stop::None && !name.empty(); }
};

// Reads kit file text for a store of `totalCh` channels per polarisation.
// A store with two polarisations also reads an offset row of both
// polarisations' channels, horizontal first, into a map per polarisation.
KitFileRead readKitFile(std::string_view text, std::span<const std::int64_t> supportDevs, std::int64_t totalCh,
                        std::int64_t numPolar);

// True when the text names a kit (a name row with a name) whose TYPE row, the
// last one, is not 1: an official kit to the loader of any device.
bool isOfficialKitText(std::string_view text);

// The whole file text of a kit. Throws KeyError for a record without one of
// the fields, ValueError for offsets kept per polarisation in any other form
// than one HORIZON and one VERTICAL list (no reader could take them back).
std::string writeKitFile(std::string_view name, const Value& record);

}  // namespace orvanta::tables
