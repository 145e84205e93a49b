// The calibration table as the store keeps it. Nearly all of a table file
// is step data (the DATA rows): kept as one map entry and one four-value list
// per row, a large table costs hundreds of thousands of allocations to build
// and as many to free, and most of a device's memory. So each step level
// keeps its entries as columns (calibration_columns.hpp): the entry key as
// its three parts (the channel text, interned once per table; the gain in
// tenths; the phase) and the four values, beside the nested map of
// everything else. The nested map with the step data in it is made only
// when someone asks for it, and kept by nobody.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvanta/base/value.hpp"
#include "orvanta/tables/calibration_columns.hpp"

namespace orvanta::tables {

// Gain parts of an entry key (gain x 10) below this in size are written as
// integers; the rest in full.
inline constexpr double kCaliWholeTenths = 9.0e18;

// The channel cells of a table's DATA rows, each text once, numbered in the
// order first seen.
class CaliChannels {
public:
    std::uint32_t intern(std::string_view text);
    std::string_view text(std::uint32_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }
    // The channel written as the text `text`, or as `number` writes in
    // decimal ("7", not "07"); nullopt when no row named it.
    std::optional<std::uint32_t> find(std::string_view text) const;
    std::optional<std::uint32_t> find(std::int64_t number) const;
    void shrink();

private:
    std::size_t slotOf(std::string_view text, std::uint64_t h) const;
    void grow();

    std::vector<std::string> texts_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint32_t> index_;  // id + 1, 0 for a free place; a power of two, at most half full
    // Channels written as decimal numbers, by number: id + 1 for 0 to 4095, pairs for the rest.
    std::vector<std::uint32_t> small_;
    std::vector<std::pair<std::int64_t, std::uint32_t>> large_;
};

// One step-data level: entry key ("<channel>_<gain x 10>_<phase>") to two
// integers and two decimals, in the order the entries were first written.
// Entries are put while the table is read; finish() gives back the room
// kept for more.
class CaliStepLevel {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    struct Values {
        std::int64_t gainStep = 0;
        std::int64_t phaseStep = 0;
        double gainDiff = 0;
        double phaseDiff = 0;
        // How many decimals the two differences were written with, when
        // known (see PackedDecimals::push).
        unsigned gainDecimals = PackedDecimals::kUnknown;
        unsigned phaseDecimals = PackedDecimals::kUnknown;
    };

    explicit CaliStepLevel(const CaliChannels& channels) : channels_(&channels) {}

    // Writes the entry of a key whose gain part is `tenths`; a key already
    // here takes the new values in its first place.
    void put(std::uint32_t channel, std::int64_t tenths, std::int64_t phase, const Values& v);
    // The same for a gain part beyond the integers (written out in full as `tenths`).
    void putWide(std::uint32_t channel, std::string tenths, std::int64_t phase, const Values& v);
    // Lets go of what writing needed; the level is read only after.
    void finish();

    std::size_t size() const { return tenths_.size(); }
    // Where the entry of `key` is, or npos.
    std::size_t find(std::string_view key) const;
    // Where the entry keyed by these numbers is (the key they write, the
    // channel in decimal), or npos.
    std::size_t find(std::int64_t channel, std::int64_t tenths, std::int64_t phase) const;

    Values values(std::size_t at) const {
        Values v;
        v.gainStep = gainStep_[at];
        v.phaseStep = phaseStep_[at];
        v.gainDiff = gainDiff_[at];
        v.phaseDiff = phaseDiff_[at];
        return v;
    }
    // [gain step, phase step, gain difference, phase difference], the list a table entry holds.
    Value value(std::size_t at) const;
    // The entry's key, appended to `out`.
    void key(std::size_t at, std::string& out) const;
    // The key's parts: the channel (see channels()), the gain part (when
    // wide() gives nullptr) and the phase.
    std::uint32_t channel(std::size_t at) const { return static_cast<std::uint32_t>(channel_[at]); }
    std::int64_t tenths(std::size_t at) const { return tenths_[at]; }
    std::int64_t phase(std::size_t at) const { return phase_[at]; }
    const std::string* wide(std::size_t at) const;
    const CaliChannels& channels() const { return *channels_; }
    // The level as the nested map has it.
    Value toValue() const;

private:
    std::size_t findIndexed(std::uint32_t channel, std::int64_t tenths, std::int64_t phase) const;
    bool same(std::size_t at, std::uint32_t channel, std::int64_t tenths, std::int64_t phase) const {
        return tenths_[at] == tenths && phase_[at] == phase && channel_[at] == channel;
    }
    void append(std::uint32_t channel, std::int64_t tenths, std::int64_t phase, const Values& v);
    void assign(std::size_t at, const Values& v);
    // Places for `slots` entries, every indexed entry placed again; `room`:
    // the positions to come before the next.
    void reindex(std::size_t slots, std::size_t room);
    std::size_t slot(std::size_t i) const { return wideSlots_ ? slots32_[i] : slots16_[i]; }
    void setSlot(std::size_t i, std::size_t at) {
        if (wideSlots_)
            slots32_[i] = static_cast<std::uint32_t>(at);
        else
            slots16_[i] = static_cast<std::uint16_t>(at);
    }

    const CaliChannels* channels_;
    PackedInts channel_, tenths_, phase_, gainStep_, phaseStep_;
    PackedDecimals gainDiff_, phaseDiff_;
    // Entries whose gain part no integer column holds (a gain beyond
    // 9e17 dB), by place, in ascending order; found by their key text.
    std::vector<std::pair<std::uint32_t, std::string>> wide_;
    // Open addressing over the other entries: position + 1, 0 for a free
    // place, 16 bits wide while the level has fewer than 65535 entries.
    std::vector<std::uint16_t> slots16_;
    std::vector<std::uint32_t> slots32_;
    std::size_t slotCount_ = 0;
    std::size_t indexed_ = 0;
    bool wideSlots_ = false;
    // Each entry's hash while the level is written, so that growing the
    // index reads no column; let go by finish().
    std::vector<std::uint32_t> hashes_;
};

class CaliTable {
public:
    using StepLevels = std::unordered_map<const Value*, CaliStepLevel>;

    // `tree`: the nested map, where each step level is an empty map that
    // `steps` holds the entries of (keyed by its address in `tree`);
    // `channels`: the channel texts the step levels refer to.
    explicit CaliTable(std::shared_ptr<const Value> tree, StepLevels steps = {},
                       std::unique_ptr<CaliChannels> channels = nullptr);

    // The nested map without the step entries: every query but the step-data
    // look-up reads only this.
    const Value& tree() const { return *tree_; }
    // The entries of `level` when it is a step level of this table's tree.
    const CaliStepLevel* steps(const Value& level) const;
    bool hasSteps() const { return !steps_.empty(); }
    // The whole table as one nested map, made afresh on each call.
    Value nested() const;

private:
    Value filled(const Value& level) const;

    std::shared_ptr<const Value> tree_;
    std::unique_ptr<CaliChannels> channels_;
    StepLevels steps_;
};

}  // namespace orvanta::tables
