// The calibration table as the store keeps it. Nearly all of a table file
// is step data (the DATA rows): kept as one map entry and one four-value list
// per row, a large table costs hundreds of thousands of allocations to build
// and as many to free. So the step levels are kept compact, beside the
// nested map of everything else, and the whole nested map is built only
// when someone asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvanta/base/value.hpp"

namespace orvanta::tables {

// One step-data level: entry key ("<channel>_<gain x 10>_<phase>") to two
// integers and two decimals, in the order the entries were first written.
// The keys lie back to back in one text; an open-addressing index finds them.
class CaliStepLevel {
public:
    struct Entry {
        std::size_t keyAt;
        std::uint32_t keyLen;
        std::uint32_t hash;
        std::int64_t i0, i1;
        double f0, f1;
    };

    const Entry* find(std::string_view key) const;
    // The entry of `key`; a new one is appended.
    Entry& put(std::string_view key);

    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::string_view key(const Entry& e) const { return std::string_view(keys_).substr(e.keyAt, e.keyLen); }
    // [i0, i1, f0, f1], the list a table entry holds.
    static Value value(const Entry& e);
    // The level as the nested map has it.
    Value toValue() const;

private:
    static std::uint32_t hashOf(std::string_view key);
    std::size_t slotOf(std::string_view key, std::uint32_t h) const;
    void grow();

    std::string keys_;
    std::vector<Entry> entries_;
    // Position + 1 of an entry, 0 for a free place; a power of two in size,
    // at most half full.
    std::vector<std::uint32_t> index_;
};

// The entries of a step level whose keys are three integers as the entry
// key writes them ("1_-60_5", not "01_-60_5"), found by the numbers: a sync
// looks up thousands of entries and need not write each key as text to
// find it. A key written otherwise is not here, as no written key matches it.
class CaliStepNumbers {
public:
    explicit CaliStepNumbers(const CaliStepLevel& level);
    const CaliStepLevel::Entry* find(std::int64_t channel, std::int64_t tenths, std::int64_t phase) const;

private:
    struct Slot {
        std::int64_t channel = 0, tenths = 0, phase = 0;
        std::uint32_t at = 0;  // position + 1 of the entry, 0 for a free place
    };
    static std::size_t hashOf(std::int64_t channel, std::int64_t tenths, std::int64_t phase);
    const CaliStepLevel& level_;
    std::vector<Slot> slots_;  // a power of two in size, at most half full
};

class CaliTable {
public:
    using StepLevels = std::unordered_map<const Value*, CaliStepLevel>;

    // `tree`: the nested map, where each step level is an empty map that
    // `steps` holds the entries of (keyed by its address in `tree`).
    explicit CaliTable(std::shared_ptr<const Value> tree, StepLevels steps = {});

    // The nested map without the step entries: every query but the step-data
    // look-up reads only this.
    const Value& tree() const { return *tree_; }
    // The entries of `level` when it is a step level of this table's tree.
    const CaliStepLevel* steps(const Value& level) const;
    bool hasSteps() const { return !steps_.empty(); }
    // The whole table as one nested map; built on the first call and kept.
    std::shared_ptr<const Value> nested() const;

private:
    Value filled(const Value& level) const;

    std::shared_ptr<const Value> tree_;
    StepLevels steps_;
    mutable std::once_flag nestedOnce_;
    mutable std::shared_ptr<const Value> nested_;
};

}  // namespace orvanta::tables
