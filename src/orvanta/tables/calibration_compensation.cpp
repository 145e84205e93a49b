// The calibration store's per-board compensation: the channel phase offsets
// (kept per boards and chip until the next table) and the temperature
// compensation (read afresh on every call).
#include "orvanta/tables/calibration.hpp"

#include <utility>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/calibration_store_detail.hpp"

namespace orvanta::tables {

using cali_detail::at;
using cali_detail::listArg;
using cali_detail::QueueGuard;
using cali_detail::StoreLock;

// Returns the offsets of one mode for the given boards and chip, or the RetType of a failed
// database query. On a cache miss it collects both modes at once, so a later call with the other
// mode for the same boards and chip is answered from the cache.
std::variant<Value, RetType> CalibrationTableManager::getBoardsOffset(const std::vector<std::int64_t>& boards,
                                                                     const std::string& rfMode, std::int64_t chip) {
    StoreLock lk(mu_);
    // Kept per boards and chip: a call for other boards must not get the
    // offsets of the boards that happened to be asked first.
    auto key = std::make_pair(boards, chip);
    auto found = allOffset_.find(key);
    if (found != allOffset_.end()) {
        logger_.debug("Fetch {} Offset from cache", rfMode);
        return at(found->second, rfMode);
    }
    Value offsets;
    try {
        offsets = collectOffsets(boards, chip);
    } catch (const TableDbError& e) {
        logger_.error("Exception: {}", e.ret().str());
        // Nothing is cached on this path, so the next call for these boards queries again.
        return e.ret();
    }
    // Kept only once both modes converted, so a failed conversion leaves
    // no half-filled cache behind.
    found = allOffset_.emplace(std::move(key), std::move(offsets)).first;
    return at(found->second, rfMode);
}

// Builds a map from each mode name (TX, then RX) to a list with one entry per board. Each entry
// holds the channel values stored under "OFFSET_CHIP_<chip>". The queue guard is given db_ only
// when the source is the database.
Value CalibrationTableManager::collectOffsets(const std::vector<std::int64_t>& boards, std::int64_t chip) {
    const std::string chipKey = "OFFSET_CHIP_" + pyfmt::repr(chip);
    QueueGuard guard{source_ == Source::Database ? db_.get() : nullptr};
    // Keeps the channel map's values in map order and drops its keys. The TypeError is the one the
    // host raises for a map call on a value that is not a map.
    auto valuesOf = [](const Value& channels) {
        if (!channels.isMap()) throw TypeError("'" + channels.typeName() + "' object has no attribute 'values'");
        Value::List values;
        for (const auto& kv : channels.asMap()) values.push_back(kv.second);
        return Value(std::move(values));
    };
    auto logBoard = [&](std::string_view m, std::size_t i, const Value& entry) {
        // Checks the index before boards[i] is read.
        if (i >= boards.size()) checked::indexError();
        logger_.debug("OFFSET_{}: brd:{}, offsets:{}", m, boards[i], pyfmt::str(entry));
    };
    Value all = Value::map();
    for (RFMode mode : {RFMode::TX, RFMode::RX}) {
        const std::string_view m = enumName(mode);
        Value::List list;
        if (source_ != Source::Database) {
            for (std::size_t i = 0; i < boards.size(); ++i) {
                const std::string bk = "BOARD_" + pyfmt::repr(boards[i]);
                list.push_back(valuesOf(at(at(at(tableOrNone(), bk), m), chipKey)));
                logBoard(m, i, list.back());
            }
        } else if (!boards.empty()) {
            Value raw;
            for (std::size_t i = 0; i < boards.size(); ++i) {
                // Only the last board is queried with apply set, and only its answer is kept. For
                // example, with boards {3, 5}, BOARD_3 is queried with apply false, then BOARD_5
                // with apply true, and raw holds the answer to the BOARD_5 query.
                const bool apply = i + 1 == boards.size();
                const RetType r = db_->query(Value::list({Value(m), Value(chipKey)}),
                                             "BOARD_" + pyfmt::repr(boards[i]), apply);
                if (apply) raw = r.data;
            }
            if (boards.size() == 1) {
                // One board: the database unwraps the answer to the channel map.
                list.push_back(valuesOf(raw));
                logBoard(m, 0, list.back());
            } else {
                // Every value of every element map adds one list entry. If an element map has more
                // or fewer than one value, the list positions no longer line up with the boards,
                // and the check below raises the host's IndexError.
                std::size_t i = 0;
                for (const Value& element : listArg(raw)) {
                    if (!element.isMap())
                        throw TypeError("'" + element.typeName() + "' object has no attribute 'values'");
                    for (const auto& kv : element.asMap()) list.push_back(valuesOf(kv.second));
                    if (i >= list.size()) checked::indexError();
                    logBoard(m, i, list[i]);
                    ++i;
                }
            }
        }
        all.set(Value(m), Value(std::move(list)));
    }
    return all;
}

Value CalibrationTableManager::getTC() {
    StoreLock lk(mu_);
    // Every IC position is addressed as a board key numbered from 1. For example, 2 boards of 4
    // ICs give BOARD_1 through BOARD_8.
    const std::int64_t positions = layout_.boards * layout_.icsPerBoard;
    Value::List chain;
    for (std::int64_t p = 0; p < positions; ++p) {
        const std::string bk = "BOARD_" + pyfmt::repr(p + 1);
        Value::List ic;
        // With polarization support, the HORIZON and VERTICAL values under the board's "TC" are
        // taken as they stand. Otherwise the TX and then the RX "TC" lists are converted with
        // host::toInt and joined into one list.
        if (supportPolar_) {
            const Value& tc = at(at(tableOrNone(), bk), "TC");
            for (POLARIZATION q : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) ic.push_back(at(tc, enumName(q)));
        } else {
            for (RFMode mode : {RFMode::TX, RFMode::RX}) {
                const std::string_view m = enumName(mode);
                Value fetched;
                const Value* values = nullptr;
                if (source_ == Source::Database) {
                    fetched = db_->query(Value::list({Value(m), Value("TC")}), bk).data;
                    values = &fetched;
                } else {
                    values = &at(at(at(tableOrNone(), bk), m), "TC");
                }
                // This is the TypeError the host raises when it iterates over a value that is not
                // a list.
                if (!values->isList()) throw TypeError("'" + values->typeName() + "' object is not iterable");
                for (const Value& v : values->asList()) ic.emplace_back(host::toInt(v));
            }
        }
        chain.emplace_back(Value::list(std::move(ic)));
    }
    // The chain of all positions is wrapped once more, in a list of one element.
    return Value::list({Value::list(std::move(chain))});
}

}  // namespace orvanta::tables
