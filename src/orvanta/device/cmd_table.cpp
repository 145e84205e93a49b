/*
 * Implements edits and lookups of the command table around one rule: every set, erase, clear and
 * assignment gives the table a fresh process-wide stamp. A CmdKey keeps the entry pointer and
 * stamp of its last lookup; find(CmdKey) reuses that pointer only while the stamps still match,
 * and otherwise looks the name up again and records the new stamp.
 */
#include "orvanta/device/cmd_table.hpp"

#include <algorithm>
#include <atomic>

#include "orvanta/base/errors.hpp"

namespace orvanta::device {

std::uint64_t CmdTable::nextStamp() {
    static std::atomic<std::uint64_t> last{0};
    // fetch_add returns the old value, so the first stamp handed out is 1 and 0, which a CmdKey
    // holds for "never looked up", is never a table's stamp.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void CmdTable::restamp() { stamp_ = nextStamp(); }

void CmdTable::set(std::string key, CmdEntry entry) {
    if (!entry.cmd.isText() && !entry.cmd.isBytes()) throw TypeError("command of '" + key + "' must be str or bytes");
    // Restamped even when an existing key is only overwritten, so every CmdKey looks its entry up
    // again after any set.
    restamp();
    auto it = map_.find(std::string_view(key));
    if (it != map_.end()) {
        it->second = std::move(entry);
        return;
    }
    // The key is appended to the order list before it is moved into the map, since the move leaves
    // the parameter unspecified.
    order_.push_back(key);
    map_.emplace(std::move(key), std::move(entry));
}

const CmdEntry* CmdTable::find(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

const CmdEntry* CmdTable::find(const CmdKey& key) const {
    // A matching stamp also reuses a remembered nullptr, so an absent key costs no hash until the
    // table changes.
    if (key.stamp_ == stamp_) return key.entry_;
    key.entry_ = find(key.name_);
    key.stamp_ = stamp_;
    return key.entry_;
}

bool CmdTable::erase(std::string_view key) {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    restamp();
    // The order entry first: `key` may view the map's own copy of the key.
    order_.erase(std::find(order_.begin(), order_.end(), key));
    map_.erase(it);
    return true;
}

void CmdTable::clear() {
    restamp();
    map_.clear();
    order_.clear();
}

}  // namespace orvanta::device
