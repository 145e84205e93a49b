#include "orvanta/tables/calibration_table.hpp"

#include <charconv>
#include <functional>
#include <system_error>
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

namespace {

// The three integers of `key` when it is written exactly as the entry key
// writes them: no sign but a minus, no leading zero, no "-0".
bool keyNumbers(std::string_view key, std::int64_t (&out)[3]) {
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? key.find('_', from) : key.size();
        if (end == std::string_view::npos) return false;
        const std::string_view part = key.substr(from, end - from);
        const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), out[i]);
        if (ec != std::errc() || p != part.data() + part.size()) return false;
        char buf[24];
        const char* q = std::to_chars(buf, buf + sizeof buf, out[i]).ptr;
        if (std::string_view(buf, static_cast<std::size_t>(q - buf)) != part) return false;
        from = end + 1;
    }
    return true;
}

}  // namespace

std::size_t CaliStepNumbers::hashOf(std::int64_t channel, std::int64_t tenths, std::int64_t phase) {
    std::uint64_t h = static_cast<std::uint64_t>(channel) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(tenths) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<std::uint64_t>(phase) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

CaliStepNumbers::CaliStepNumbers(const CaliStepLevel& level) : level_(level) {
    std::size_t size = 16;
    while (size < level.size() * 2) size *= 2;
    slots_.resize(size);
    const std::size_t mask = size - 1;
    const auto& entries = level.entries();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::int64_t n[3];
        if (!keyNumbers(level.key(entries[k]), n)) continue;
        // Keys are unique in a level, so are their numbers: no place is taken twice.
        std::size_t i = hashOf(n[0], n[1], n[2]) & mask;
        while (slots_[i].at != 0) i = (i + 1) & mask;
        slots_[i] = Slot{n[0], n[1], n[2], static_cast<std::uint32_t>(k + 1)};
    }
}

const CaliStepLevel::Entry* CaliStepNumbers::find(std::int64_t channel, std::int64_t tenths,
                                                  std::int64_t phase) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashOf(channel, tenths, phase) & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.at == 0) return nullptr;
        if (s.channel == channel && s.tenths == tenths && s.phase == phase) return &level_.entries()[s.at - 1];
    }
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
