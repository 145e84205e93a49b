/*
 * Keeps a calibration table's step data as packed columns and finds entries in them. CaliChannels
 * numbers each channel text once, with an open-addressed hash index over the texts and a direct
 * table for channels written as small decimal numbers. Each CaliStepLevel takes rows through put()
 * or putWide() while the table is read. It keeps an open-addressed index of row positions, 16 or
 * 32 bits wide, and finish() then packs that index and frees what writing needed. find() splits a
 * key text back into channel, tenths and phase. CaliTable maps the address of each empty
 * step-level map in the tree to its CaliStepLevel, and filled() rebuilds the full nested map on
 * request.
 */
#include "orvanta/tables/calibration_table.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>

namespace orvanta::tables {

namespace {

// The integer `text` writes when it writes it as the entry key does: no sign
// but a minus, no leading zero, no "-0".
bool decimalInteger(std::string_view text, std::int64_t& out) {
    // A leading '-' is skipped when looking for a leading zero. Example: "7", "0" and "-12" pass;
    // "07", "-0", "-", "" and "+7" fail, the last because from_chars takes no plus sign.
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits || (text[digits] == '0' && (text.size() > 1))) return false;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

void appendInteger(std::string& out, std::int64_t v) {
    // 24 bytes hold any int64 in decimal; the longest, the minimum, takes 20.
    char buf[24];
    const char* q = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<std::size_t>(q - buf));
}

// Channel texts in a table are few and short.
constexpr std::size_t kSmallChannels = 4096;

}  // namespace

// ---- channels -----------------------------------------------------------------

inline std::size_t CaliChannels::slotOf(std::string_view text, std::uint64_t h) const {
    // Linear probing over a power-of-two table. It returns the place holding `text` or the first
    // free place. The loop ends only because intern() keeps the index at most half full, and
    // callers never pass an empty index.
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint32_t at = index_[i];
        if (at == 0 || (hashes_[at - 1] == h && texts_[at - 1] == text)) return i;
    }
}

void CaliChannels::grow() {
    // Starts at 16 places and doubles. Texts are placed again from their stored hashes, so no text
    // is hashed twice.
    index_.assign(index_.empty() ? 16 : index_.size() * 2, 0);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t k = 0; k < texts_.size(); ++k) {
        std::size_t i = hashes_[k] & mask;
        while (index_[i] != 0) i = (i + 1) & mask;
        index_[i] = static_cast<std::uint32_t>(k + 1);
    }
}

std::uint32_t CaliChannels::intern(std::string_view text) {
    // Grows before adding. Example: 8 texts in 16 places; a 9th gives (8+1)*2 = 18 > 16, so the
    // index becomes 32.
    if ((texts_.size() + 1) * 2 > index_.size()) grow();
    const std::uint64_t h = std::hash<std::string_view>{}(text);
    const std::size_t i = slotOf(text, h);
    // A text seen before keeps its first id, so duplicate channel cells cost nothing.
    if (index_[i] != 0) return index_[i] - 1;
    const auto id = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    hashes_.push_back(h);
    index_[i] = id + 1;
    std::int64_t n = 0;
    // Only canonical decimals get a number look-up. "12" goes into small_[12] and "-3" into
    // large_. "007" can be found only by its text.
    if (decimalInteger(text, n)) {
        if (n >= 0 && n < static_cast<std::int64_t>(kSmallChannels)) {
            if (small_.size() <= static_cast<std::size_t>(n)) small_.resize(static_cast<std::size_t>(n) + 1, 0);
            small_[static_cast<std::size_t>(n)] = id + 1;
        } else {
            large_.emplace_back(n, id);
        }
    }
    return id;
}

std::optional<std::uint32_t> CaliChannels::find(std::string_view text) const {
    // Guards slotOf(), whose mask would wrap on an empty index.
    if (index_.empty()) return std::nullopt;
    const std::uint32_t at = index_[slotOf(text, std::hash<std::string_view>{}(text))];
    if (at == 0) return std::nullopt;
    return at - 1;
}

std::optional<std::uint32_t> CaliChannels::find(std::int64_t number) const {
    if (number >= 0 && static_cast<std::uint64_t>(number) < small_.size()) {
        const std::uint32_t at = small_[static_cast<std::size_t>(number)];
        if (at == 0) return std::nullopt;
        return at - 1;
    }
    // Negative and large channel numbers are few and are searched in turn.
    for (const auto& [n, id] : large_)
        if (n == number) return id;
    return std::nullopt;
}

void CaliChannels::shrink() {
    texts_.shrink_to_fit();
    hashes_.shrink_to_fit();
    small_.shrink_to_fit();
    large_.shrink_to_fit();
}

// ---- one step level -------------------------------------------------------------

namespace {

std::uint32_t keyHash(std::uint32_t channel, std::int64_t tenths, std::int64_t phase) {
    // The three key parts are mixed into one hash. The top 32 bits are kept because homeOf()
    // scales by the high bits.
    std::uint64_t h = static_cast<std::uint64_t>(tenths) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(phase) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<std::uint64_t>(channel) * 0x165667B19E3779F9ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h >> 32);
}

// The place a hash starts from among `slots`, any number of them.
std::size_t homeOf(std::uint32_t h, std::size_t slots) {
    // Multiply-shift maps a 32-bit hash into [0, slots) for any count, not only powers of two.
    // Example: h = 2^31 with 100 slots gives 50.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * slots) >> 32);
}

// The largest position + 1 a 16-bit place holds.
constexpr std::size_t kNarrowSlots = 0xFFFF;

}  // namespace

void CaliStepLevel::reindex(std::size_t slots, std::size_t room) {
    slotCount_ = slots;
    // Places store position + 1, so 16 bits serve while size + room stays within 65535.
    wideSlots_ = size() + room > kNarrowSlots;
    // Swapped out, not assigned: a vector keeps its room when emptied.
    std::vector<std::uint16_t>().swap(slots16_);
    std::vector<std::uint32_t>().swap(slots32_);
    if (wideSlots_)
        slots32_.assign(slots, 0);
    else
        slots16_.assign(slots, 0);
    // wide_ is ascending by position, so it is walked alongside the rows. Those rows are skipped
    // because they are never in the index.
    auto wide = wide_.begin();
    for (std::size_t at = 0; at < size(); ++at) {
        if (wide != wide_.end() && wide->first == at) {
            ++wide;
            continue;
        }
        std::size_t i = homeOf(hashes_[at], slots);
        while (slot(i) != 0) i = i + 1 == slots ? 0 : i + 1;
        setSlot(i, at + 1);
    }
}

inline void CaliStepLevel::append(std::uint32_t channel, std::int64_t tenths, std::int64_t phase, const Values& v) {
    channel_.push(channel);
    tenths_.push(tenths);
    phase_.push(phase);
    gainStep_.push(v.gainStep);
    phaseStep_.push(v.phaseStep);
    gainDiff_.push(v.gainDiff, v.gainDecimals);
    phaseDiff_.push(v.phaseDiff, v.phaseDecimals);
}

inline void CaliStepLevel::assign(std::size_t at, const Values& v) {
    gainStep_.set(at, v.gainStep);
    phaseStep_.set(at, v.phaseStep);
    gainDiff_.set(at, v.gainDiff);
    phaseDiff_.set(at, v.phaseDiff);
}

void CaliStepLevel::put(std::uint32_t channel, std::int64_t tenths, std::int64_t phase, const Values& v) {
    // At most half full while entries come, so that a new key (nearly every
    // row's) is found missing in a probe or two; finish() packs it tighter.
    if ((indexed_ + 1) * 2 > slotCount_ || (!wideSlots_ && size() + 1 > kNarrowSlots))
        reindex(std::max<std::size_t>(64, (indexed_ + 1) * 4), 1);
    // A hash is compared before the columns, so a probe rarely unpacks a column.
    const std::uint32_t h = keyHash(channel, tenths, phase);
    std::size_t i = homeOf(h, slotCount_);
    for (std::size_t at; (at = slot(i)) != 0; i = i + 1 == slotCount_ ? 0 : i + 1) {
        if (hashes_[at - 1] == h && same(at - 1, channel, tenths, phase)) {
            // A repeated key overwrites its values in place and keeps its first position, so row
            // order is the order of first writing.
            assign(at - 1, v);
            return;
        }
    }
    append(channel, tenths, phase, v);
    hashes_.push_back(h);
    // After append(), size() equals the new position + 1, which is the stored form of a place.
    setSlot(i, size());
    ++indexed_;
}

void CaliStepLevel::putWide(std::uint32_t channel, std::string tenths, std::int64_t phase, const Values& v) {
    // Wide rows are found by a linear scan over their gain text. They are expected to be rare.
    for (const auto& [at, text] : wide_) {
        if (text == tenths && phase_[at] == phase && channel_[at] == channel) {
            assign(at, v);
            return;
        }
    }
    // The position is taken before append(), so wide_ stays ascending. The zero hash keeps hashes_
    // aligned with positions.
    wide_.emplace_back(static_cast<std::uint32_t>(size()), std::move(tenths));
    append(channel, 0, phase, v);
    hashes_.push_back(0);
}

// Repacks when under 40% full, or when the slots are 32-bit but the level fits 16 bits. Example:
// 1000 indexed rows in 4000 places gives 10000 < 16000, so the index is rebuilt with 2001 places.
void CaliStepLevel::finish() {
    // Half full once no entry comes: a look-up (every IC of every beam a
    // sync converts makes some) then mostly finds its entry at its first place.
    if (indexed_ * 10 < slotCount_ * 4 || (wideSlots_ && size() <= kNarrowSlots))
        reindex(std::max<std::size_t>(16, indexed_ * 2 + 1), 0);
    // After this, findIndexed() recomputes the hash and compares columns through same().
    std::vector<std::uint32_t>().swap(hashes_);
    for (PackedInts* c : {&channel_, &tenths_, &phase_, &gainStep_, &phaseStep_}) c->shrink();
    gainDiff_.shrink();
    phaseDiff_.shrink();
    wide_.shrink_to_fit();
}

std::size_t CaliStepLevel::findIndexed(std::uint32_t channel, std::int64_t tenths, std::int64_t phase) const {
    // A level with no indexed rows has no places; probing would divide into nothing.
    if (slotCount_ == 0) return npos;
    std::size_t i = homeOf(keyHash(channel, tenths, phase), slotCount_);
    for (std::size_t at; (at = slot(i)) != 0; i = i + 1 == slotCount_ ? 0 : i + 1)
        if (same(at - 1, channel, tenths, phase)) return at - 1;
    return npos;
}

std::size_t CaliStepLevel::find(std::string_view key) const {
    // The key's gain and phase parts hold no "_", so they are what follows
    // its last two; the channel is the text before them.
    const std::size_t last = key.rfind('_');
    // Example: "3_125_-40" gives channel "3", tenths "125" and phase -40. "A_B_12_0" keeps "A_B"
    // as its channel.
    if (last == std::string_view::npos || last == 0) return npos;
    const std::size_t mid = key.rfind('_', last - 1);
    if (mid == std::string_view::npos) return npos;
    const std::string_view channel = key.substr(0, mid);
    const std::string_view tenths = key.substr(mid + 1, last - mid - 1);
    std::int64_t phase = 0, t = 0;
    if (!decimalInteger(key.substr(last + 1), phase)) return npos;
    // Gains that fit the integer column go through the index. Others are matched against wide_ by
    // their exact text.
    if (decimalInteger(tenths, t) && std::fabs(static_cast<double>(t)) < kCaliWholeTenths) {
        // A channel written as a number is found by the number, without hashing its text.
        std::int64_t number = 0;
        // "7" is looked up as the number 7. "07" is not a canonical decimal, so it is looked up by
        // text.
        const auto id = decimalInteger(channel, number) ? channels_->find(number) : channels_->find(channel);
        return id ? findIndexed(*id, t, phase) : npos;
    }
    for (const auto& [at, text] : wide_)
        if (text == tenths && phase_[at] == phase && channels_->text(this->channel(at)) == channel) return at;
    return npos;
}

std::size_t CaliStepLevel::find(std::int64_t channel, std::int64_t tenths, std::int64_t phase) const {
    // A gain part out of range is written out as key text, so the wide_ scan in find(string_view)
    // handles it.
    if (!(std::fabs(static_cast<double>(tenths)) < kCaliWholeTenths)) {
        std::string key;
        appendInteger(key, channel);
        key += '_';
        appendInteger(key, tenths);
        key += '_';
        appendInteger(key, phase);
        return find(key);
    }
    // Matches only channels whose text is the canonical decimal of `channel`.
    const auto id = channels_->find(channel);
    return id ? findIndexed(*id, tenths, phase) : npos;
}

const std::string* CaliStepLevel::wide(std::size_t at) const {
    if (wide_.empty()) return nullptr;
    // The binary search depends on wide_ staying ascending, as putWide() appends at the current
    // size.
    const auto it = std::lower_bound(wide_.begin(), wide_.end(), at,
                                     [](const auto& w, std::size_t a) { return w.first < a; });
    return it != wide_.end() && it->first == at ? &it->second : nullptr;
}

void CaliStepLevel::key(std::size_t at, std::string& out) const {
    // Rebuilds the key text. A wide row writes its stored gain text rather than the integer
    // column.
    out += channels_->text(channel(at));
    out += '_';
    if (const std::string* w = wide(at))
        out += *w;
    else
        appendInteger(out, tenths_[at]);
    out += '_';
    appendInteger(out, phase_[at]);
}

Value CaliStepLevel::value(std::size_t at) const {
    const Values v = values(at);
    Value::List four;
    four.reserve(4);
    four.emplace_back(v.gainStep);
    four.emplace_back(v.phaseStep);
    four.emplace_back(v.gainDiff);
    four.emplace_back(v.phaseDiff);
    return Value(std::move(four));
}

// Keys come out in first-written order, with one four-value list per row.
Value CaliStepLevel::toValue() const {
    Value::Map m;
    m.reserve(size());
    std::string k;
    for (std::size_t at = 0; at < size(); ++at) {
        k.clear();
        key(at, k);
        m.emplace_back(Value(k), value(at));
    }
    return Value(std::move(m));
}

// ---- the table -------------------------------------------------------------------

CaliTable::CaliTable(std::shared_ptr<const Value> tree, StepLevels steps, std::unique_ptr<CaliChannels> channels)
    : tree_(std::move(tree)), channels_(std::move(channels)), steps_(std::move(steps)) {}

const CaliStepLevel* CaliTable::steps(const Value& level) const {
    // Tables with no step levels skip the hash look-up.
    if (steps_.empty()) return nullptr;
    const auto it = steps_.find(&level);
    return it == steps_.end() ? nullptr : &it->second;
}

Value CaliTable::nested() const { return filled(*tree_); }

// A copy of `level` with the entries of every step level put back. Only a
// table read from a file has step levels, and its maps nest a few levels deep.
Value CaliTable::filled(const Value& level) const {
    // Non-map values are returned as they are. A step level becomes its full map from toValue().
    if (!level.isMap()) return level;
    if (const CaliStepLevel* s = steps(level)) return s->toValue();
    // Without step levels the tree is returned whole, since nothing needs filling. Otherwise each
    // map is copied so that nested step levels get filled.
    if (steps_.empty()) return level;
    Value::Map m;
    m.reserve(level.asMap().size());
    for (const auto& [k, v] : level.asMap()) m.emplace_back(k, filled(v));
    return Value(std::move(m));
}

}  // namespace orvanta::tables
