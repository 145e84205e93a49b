// The calibration table file: comma-separated rows, one row kind per key,
// read into the nested table the calibration store keeps. The text comes
// from outside (files a user copies in), so every size is bounded and the
// reader has a fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/tables/calibration_table.hpp"

namespace orvanta::tables {

// Boards, ICs per board and channels per IC: how many cells an OFFSET row holds.
struct CaliLayout {
    std::int64_t boards = 0;
    std::int64_t icsPerBoard = 0;
    std::int64_t channelsPerIc = 0;
};

// The largest table file read, far beyond a real table (a few tens of MB).
inline constexpr std::size_t kMaxCaliFileBytes = std::size_t{256} << 20;
// The spreadsheet reader's own cell limit, in bytes here.
inline constexpr std::size_t kMaxCaliCellBytes = 131072;
// Layouts beyond this many channels make an OFFSET row no file could hold.
inline constexpr std::int64_t kMaxCaliChannels = std::int64_t{1} << 20;

// The entry key of a DATA row: channel, "_", trunc(gain * 10), "_", phase.
// The COM data query builds the same key from its arguments.
std::string caliDataKey(std::string_view channel, double gain, std::int64_t phase);
// The same key written into `buf` (`room` bytes) when it fits, else into `spill`.
std::string_view caliDataKey(char* buf, std::size_t room, std::string& spill, std::string_view channel, double gain,
                             std::int64_t phase);

// The gain's part of the key as the integer it is written as; nullopt where
// it is written otherwise. Throws for a gain that is no finite number, as
// caliDataKey does.
std::optional<std::int64_t> caliKeyTenths(double gain);

// Reads a table text row by row. The header check runs once, at the first
// COMDR or ELEDR row, on the header entries read so far; a refusal stops the
// reading. Every other failure (a short row, a cell that is no number, a
// repeated entry that cannot be merged) throws, and what was read until
// then stays available through takeStored().
class CaliTableReader {
public:
    using HeaderCheck = std::function<RetType(const Value& header)>;

    // `plainRows`: DATA rows of plain cells read in one pass (false reads
    // every row cell by cell, the same table; the fuzz target compares).
    CaliTableReader(CaliLayout layout, HeaderCheck check, const log::Logger& logger, bool plainRows = true);
    ~CaliTableReader();
    CaliTableReader(const CaliTableReader&) = delete;
    CaliTableReader& operator=(const CaliTableReader&) = delete;

    // Throws ValueError for text that is not UTF-8, and the row's error
    // for a row that cannot be read.
    void read(std::string_view text);

    bool ended() const { return ended_; }
    // The header check's refusal, when it stopped the reading.
    const std::optional<RetType>& refused() const { return refused_; }
    // The rows read so far as the store keeps them (moved out once).
    std::shared_ptr<const CaliTable> takeStored();

    // One map of the table while it is read.
    struct Level;

private:
    void row(const std::string_view* cells, std::size_t n);
    // Reads the DATA row at `p` in one pass and puts its entry, p then past
    // its line end; false, p unmoved, for a row that is no DATA row of plain
    // cells, which row() then reads (the same way).
    bool plainDataRow(const char*& p, const char* end);
    void putData(std::string_view m, std::string_view b, std::string_view chip, std::string_view s,
                 std::string_view channel, double tenths, std::int64_t phase, const CaliStepLevel::Values& v);
    // The step level of a DATA row's mode, board, chip and step cells.
    CaliStepLevel& stepLevel(std::string_view m, std::string_view b, std::string_view chip, std::string_view s);
    // The plain entries read so far ("VER", "SN", ...): what the check reads.
    Value header() const;

    CaliLayout layout_;
    HeaderCheck check_;
    const log::Logger& logger_;
    std::unique_ptr<Level> root_;
    bool plainRows_;
    bool checked_ = false;
    bool ended_ = false;
    bool stopped_ = false;
    std::optional<RetType> refused_;
    // The step levels that DATA rows reached, by their four path cells: each
    // row would otherwise look up four nested maps. An entry counts only in
    // the generation it was made in; every row that writes elsewhere starts
    // a new one.
    // A path of cells of at most eight bytes each: each cell's bytes in a
    // word, zero past its end, and their lengths in the last.
    struct PathKey {
        std::uint64_t word[5] = {};
        bool operator==(const PathKey&) const = default;
    };
    struct Resolved {
        PathKey path;
        std::uint64_t hash = 0;
        CaliStepLevel* level = nullptr;
        std::uint64_t generation = 0;
    };
    std::vector<Resolved> paths_;
    std::size_t pathCount_ = 0;
    // The text being read: a cell inside it is loaded a word at a time
    // while a word fits before its end (a cell the reading rewrote is not).
    std::uintptr_t textFrom_ = 0, textEnd_ = 0;
    std::uint64_t generation_ = 1;
    // The channel texts of the DATA rows, shared by every step level.
    std::unique_ptr<CaliChannels> channels_;
};

}  // namespace orvanta::tables
