#include "orvanta/tables/calibration_table.hpp"

#include <functional>
#include <utility>

namespace orvanta::tables {

std::uint32_t CaliStepLevel::hashOf(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
}

// The place of `key` in the index: its entry's, or the free place where it goes.
std::size_t CaliStepLevel::slotOf(std::string_view key, std::uint32_t h) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint32_t at = index_[i];
        if (at == 0) return i;
        const Entry& e = entries_[at - 1];
        if (e.hash == h && this->key(e) == key) return i;
    }
}

const CaliStepLevel::Entry* CaliStepLevel::find(std::string_view key) const {
    if (index_.empty()) return nullptr;
    const std::uint32_t at = index_[slotOf(key, hashOf(key))];
    return at == 0 ? nullptr : &entries_[at - 1];
}

CaliStepLevel::Entry& CaliStepLevel::put(std::string_view key) {
    if ((entries_.size() + 1) * 2 > index_.size()) grow();
    const std::uint32_t h = hashOf(key);
    const std::size_t slot = slotOf(key, h);
    if (index_[slot] != 0) return entries_[index_[slot] - 1];
    entries_.push_back(Entry{keys_.size(), static_cast<std::uint32_t>(key.size()), h, 0, 0, 0.0, 0.0});
    keys_.append(key);
    index_[slot] = static_cast<std::uint32_t>(entries_.size());
    return entries_.back();
}

void CaliStepLevel::grow() {
    index_.assign(index_.empty() ? 16 : index_.size() * 2, 0);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        std::size_t i = entries_[k].hash & mask;
        while (index_[i] != 0) i = (i + 1) & mask;
        index_[i] = static_cast<std::uint32_t>(k + 1);
    }
}

Value CaliStepLevel::value(const Entry& e) {
    Value::List four;
    four.reserve(4);
    four.emplace_back(e.i0);
    four.emplace_back(e.i1);
    four.emplace_back(e.f0);
    four.emplace_back(e.f1);
    return Value(std::move(four));
}

Value CaliStepLevel::toValue() const {
    Value::Map m;
    m.reserve(entries_.size());
    for (const Entry& e : entries_) m.emplace_back(Value(key(e)), value(e));
    return Value(std::move(m));
}

CaliTable::CaliTable(std::shared_ptr<const Value> tree, StepLevels steps)
    : tree_(std::move(tree)), steps_(std::move(steps)) {}

const CaliStepLevel* CaliTable::steps(const Value& level) const {
    if (steps_.empty()) return nullptr;
    const auto it = steps_.find(&level);
    return it == steps_.end() ? nullptr : &it->second;
}

std::shared_ptr<const Value> CaliTable::nested() const {
    if (steps_.empty()) return tree_;
    std::call_once(nestedOnce_, [this] { nested_ = std::make_shared<const Value>(filled(*tree_)); });
    return nested_;
}

// A copy of `level` with the entries of every step level put back. Only a
// table read from a file has step levels, and its maps nest a few levels deep.
Value CaliTable::filled(const Value& level) const {
    if (!level.isMap()) return level;
    if (const CaliStepLevel* s = steps(level)) return s->toValue();
    Value::Map m;
    m.reserve(level.asMap().size());
    for (const auto& [k, v] : level.asMap()) m.emplace_back(k, filled(v));
    return Value(std::move(m));
}

}  // namespace orvanta::tables
