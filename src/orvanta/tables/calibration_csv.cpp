// The calibration table reader: the maps a table is read into and what each
// row kind writes into them. The reading of the text row by row is in
// calibration_csv_text.cpp, the cell readers in calibration_cells.cpp.
#include "orvanta/tables/calibration_csv.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/public/enums.hpp"
#include "orvanta/tables/calibration_cells.hpp"

namespace orvanta::tables {

using cali_cells::decimal;
using cali_cells::gainTenths;
using cali_cells::integer;

namespace {

[[noreturn]] void shortRow() { throw Failure("IndexError", "list index out of range"); }

std::string intText(std::int64_t i) { return pyfmt::repr(i); }

std::string cat(std::string_view a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a).append(b);
    return s;
}

// Number of code points, as the host counts a text's length.
std::size_t codePoints(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string_view caliDataKey(char* buf, std::size_t room, std::string& spill, std::string_view channel, double gain,
                             std::int64_t phase) {
    const double t = gainTenths(gain);
    const bool small = std::fabs(t) < kCaliWholeTenths;
    // Two integers of at most 20 characters and two "_": every DATA row
    // makes a key, so a short one is written in place, its integers as
    // pyfmt::repr writes them.
    if (small && channel.size() <= room && room - channel.size() >= 42) {
        char* const end = buf + room;
        std::memcpy(buf, channel.data(), channel.size());
        char* q = buf + channel.size();
        *q++ = '_';
        q = std::to_chars(q, end, static_cast<std::int64_t>(t)).ptr;
        *q++ = '_';
        q = std::to_chars(q, end, phase).ptr;
        return std::string_view(buf, static_cast<std::size_t>(q - buf));
    }
    spill.clear();
    spill.append(channel).append("_");
    spill.append(small ? intText(static_cast<std::int64_t>(t)) : fmt::format("{:.0f}", t));
    spill.append("_").append(intText(phase));
    return spill;
}

std::optional<std::int64_t> caliKeyTenths(double gain) {
    const double t = gainTenths(gain);
    if (!(std::fabs(t) < kCaliWholeTenths)) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::string caliDataKey(std::string_view channel, double gain, std::int64_t phase) {
    char buf[64];
    std::string spill;
    return std::string(caliDataKey(buf, sizeof buf, spill, channel, gain, phase));
}

// One map of the table while it is read: entries in the order rows create
// them, looked up by key (through an index once the map grows, since the
// DATA maps of a large table hold many thousand entries). The index is an
// open-addressing table of entry positions: no allocation per entry, which
// a node-based map would make for every DATA row.
struct CaliTableReader::Level {
    struct Slot {
        std::string key;
        Value leaf;
        std::unique_ptr<Level> sub;
        std::size_t hash = 0;
    };
    static constexpr std::size_t kIndexFrom = 8;

    std::vector<Slot> items;
    // Set for a step level ("COM_<s>" under "DATA_CHIP_<c>"), which holds
    // nothing but DATA entries; `items` stays empty then.
    std::unique_ptr<CaliStepLevel> steps;
    // Position + 1 of an entry, 0 for a free place; a power of two in size,
    // at most half full. Empty while the map is small.
    std::vector<std::uint32_t> index;

    static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

    Slot* find(std::string_view key) {
        if (index.empty()) {
            for (auto& s : items)
                if (s.key == key) return &s;
            return nullptr;
        }
        const std::size_t h = hashOf(key);
        const std::size_t mask = index.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint32_t at = index[i];
            if (at == 0) return nullptr;
            Slot& s = items[at - 1];
            if (s.hash == h && s.key == key) return &s;
        }
    }

    Slot& append(std::string key) {
        const std::size_t h = hashOf(key);
        items.push_back(Slot{std::move(key), Value(), nullptr, h});
        if (items.size() >= kIndexFrom) {
            if (items.size() * 2 > index.size()) {
                index.assign(std::max<std::size_t>(index.size() * 2, 32), 0);
                for (std::size_t k = 0; k < items.size(); ++k) place(k);
            } else {
                place(items.size() - 1);
            }
        }
        return items.back();
    }

    void place(std::size_t k) {
        const std::size_t mask = index.size() - 1;
        std::size_t i = items[k].hash & mask;
        while (index[i] != 0) i = (i + 1) & mask;
        index[i] = static_cast<std::uint32_t>(k + 1);
    }

    // The level as a nested map, its keys and leaves moved out; a step
    // level becomes an empty map and keeps its entries, for link() to hand over.
    Value toValue() {
        if (steps) return Value::map();
        Value::Map m;
        m.reserve(items.size());
        for (auto& s : items) m.emplace_back(Value(std::move(s.key)), s.sub ? s.sub->toValue() : std::move(s.leaf));
        return Value(std::move(m));
    }

    // Hands each step level's entries to `out`, under the address of its
    // place in `made`, the map toValue() made of this level.
    void link(const Value& made, CaliTable::StepLevels& out) {
        const auto& m = made.asMap();
        for (std::size_t k = 0; k < items.size(); ++k) {
            Level* sub = items[k].sub.get();
            if (!sub) continue;
            if (sub->steps)
                out.emplace(&m[k].second, std::move(*sub->steps));
            else
                sub->link(m[k].second, out);
        }
    }
};

namespace {

using Level = CaliTableReader::Level;

// What subscripting a value that is no map says.
[[noreturn]] void notAMap(const Value& v) {
    if (v.isText()) throw TypeError("string indices must be integers");
    if (v.isList()) throw TypeError("list indices must be integers or slices, not str");
    throw TypeError("'" + v.typeName() + "' object is not subscriptable");
}

Level& existing(Level& lv, std::string_view key) {
    auto* s = lv.find(key);
    if (!s) throw KeyError(std::string(key));
    if (!s->sub) notAMap(s->leaf);
    return *s->sub;
}

// Merging a value into a map as key-value pairs, the way a dictionary
// update takes a sequence: a text's items are its characters, and only a
// two-character text or a pair counts as a pair. Earlier pairs stay merged
// when a later item fails.
void mergePairs(Level& lv, const Value& value) {
    if (value.isText()) {
        if (value.asText().empty()) return;
        throw ValueError("dictionary update sequence element #0 has length 1; 2 is required");
    }
    if (!value.isList()) throw TypeError("'" + value.typeName() + "' object is not iterable");
    const auto& items = value.asList();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Value& item = items[i];
        Value k, v;
        if (item.isText()) {
            const std::string& t = item.asText();
            std::size_t len = codePoints(t);
            if (len != 2)
                throw ValueError("dictionary update sequence element #" + intText(static_cast<std::int64_t>(i)) +
                                 " has length " + intText(static_cast<std::int64_t>(len)) + "; 2 is required");
            std::size_t cut = 1;
            while (cut < t.size() && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) ++cut;
            k = Value(t.substr(0, cut));
            v = Value(t.substr(cut));
        } else if (item.isList()) {
            if (item.asList().size() != 2)
                throw ValueError("dictionary update sequence element #" + intText(static_cast<std::int64_t>(i)) +
                                 " has length " + intText(static_cast<std::int64_t>(item.asList().size())) +
                                 "; 2 is required");
            k = item.asList()[0];
            v = item.asList()[1];
        } else {
            throw TypeError("cannot convert dictionary update sequence element #" +
                            intText(static_cast<std::int64_t>(i)) + " to a sequence");
        }
        if (!k.isText()) throw TypeError("unhashable type: '" + k.typeName() + "'");
        auto* s = lv.find(k.asText());
        if (!s) s = &lv.append(k.asText());
        s->sub.reset();
        s->leaf = std::move(v);
    }
}

}  // namespace

CaliTableReader::CaliTableReader(CaliLayout layout, HeaderCheck check, const log::Logger& logger, bool plainRows)
    : layout_(layout),
      check_(std::move(check)),
      logger_(logger),
      root_(std::make_unique<Level>()),
      plainRows_(plainRows),
      channels_(std::make_unique<CaliChannels>()) {}

CaliTableReader::~CaliTableReader() = default;

std::shared_ptr<const CaliTable> CaliTableReader::takeStored() {
    auto tree = std::make_shared<const Value>(root_->toValue());
    CaliTable::StepLevels steps;
    root_->link(*tree, steps);
    for (auto& [at, level] : steps) level.finish();
    channels_->shrink();
    return std::make_shared<const CaliTable>(std::move(tree), std::move(steps), std::move(channels_));
}

namespace {

// Insert-or-merge: a missing key takes the value; an existing one stays, and
// the value is merged into the enclosing map instead (nothing for an empty
// map or text). A value that cannot be merged is a broken table.
class Writer {
public:
    explicit Writer(const log::Logger& logger) : logger_(logger) {}

    void put(Level& lv, std::string_view key, Value value) const {
        auto* s = lv.find(key);
        if (!s) {
            lv.append(std::string(key)).leaf = std::move(value);
            return;
        }
        try {
            mergePairs(lv, value);
        } catch (const std::exception& e) {
            logger_.exception("__updateDict exception with key:" + std::string(key) + ", value:" + pyfmt::repr(value),
                              e);
            throw Failure("Exception", "__updateDict exception");
        }
    }

    // The map under `key`, created empty when missing.
    Level& open(Level& lv, std::string_view key) const {
        auto* s = lv.find(key);
        if (!s) {
            auto& made = lv.append(std::string(key));
            made.sub = std::make_unique<Level>();
            return *made.sub;
        }
        if (!s->sub) notAMap(s->leaf);
        return *s->sub;
    }

private:
    const log::Logger& logger_;
};

}  // namespace

void CaliTableReader::row(const std::string_view* c, std::size_t n) {
    if (n == 0 || stopped_) return;
    const std::string_view key = c[0];
    auto cell = [&](std::size_t i) -> std::string_view {
        if (i >= n) shortRow();
        return c[i];
    };
    const Writer w(logger_);
    Level& root = *root_;

    // Nearly every row is a DATA row: tried first.
    if (key == "DATA") {
        const std::string_view m = cell(1);
        const std::string_view b = cell(3);
        const std::string_view chip = cell(5);
        // The key's cells are read in their order, each failing as it would alone.
        const std::string_view channel = cell(7);
        const double tenths = gainTenths(decimal(cell(10)));
        const std::int64_t phase = integer(cell(12));
        const std::string_view s = cell(14);
        CaliStepLevel::Values v;
        v.gainStep = integer(cell(16));
        v.phaseStep = integer(cell(17));
        v.gainDiff = decimal(cell(19), v.gainDecimals);
        v.phaseDiff = decimal(cell(20), v.phaseDecimals);
        putData(m, b, chip, s, channel, tenths, phase, v);
        return;
    }
    // Every other row kind may write into the maps a DATA row's path leads through.
    ++generation_;
    if (!checked_ && (key == "VER" || key == "REALVER" || key == "SN" || key == "FCENTER")) {
        const std::string_view v = cell(1);
        logger_.debug("{}: {}", key, v);
        w.put(root, key, Value(v));
    } else if (key == "DR") {
        Level& dr = w.open(root, "DR");
        std::size_t at = 1;
        for (RFMode mode : {RFMode::RX, RFMode::TX}) {
            const double lo = decimal(cell(at));
            const double hi = decimal(cell(at + 1));
            at += 2;
            const std::string name(enumName(mode));
            logger_.debug("{}mode DR: {{{}~{}}}", name, pyfmt::fixed(lo, 6), pyfmt::fixed(hi, 6));
            w.put(dr, name, Value::list({Value(lo), Value(hi)}));
        }
    } else if (key == "OFFSET_TX" || key == "OFFSET_RX") {
        const std::string mode(key.substr(7));
        const auto& L = layout_;
        const std::int64_t b = std::max<std::int64_t>(L.boards, 0), i = std::max<std::int64_t>(L.icsPerBoard, 0),
                           ch = std::max<std::int64_t>(L.channelsPerIc, 0);
        if (b > kMaxCaliChannels || i > kMaxCaliChannels || b * i > kMaxCaliChannels ||
            (ch > 0 && b * i * ch > kMaxCaliChannels))
            throw ValueError("layout of " + intText(L.boards) + " boards, " + intText(L.icsPerBoard) + " ICs and " +
                             intText(L.channelsPerIc) + " channels is too large for a calibration table");
        std::size_t at = 1;
        for (std::int64_t nb = 1; nb <= b; ++nb) {
            Level& board = w.open(root, "BOARD_" + intText(nb));
            Level& m = w.open(board, mode);
            for (std::int64_t ni = 1; ni <= i; ++ni) {
                Level& chip = w.open(m, "OFFSET_CHIP_" + intText(ni));
                for (std::int64_t k = 1; k <= ch; ++k) {
                    const std::int64_t v = integer(cell(at++));
                    w.put(chip, "CHANNEL_" + intText(k), Value(v));
                }
            }
        }
    } else if (key == "COMDR" || key == "ELEDR") {
        if (!checked_) {
            RetType r = check_(header());
            if (!r.isOk()) {
                refused_ = std::move(r);
                stopped_ = true;
                return;
            }
        }
        const std::string_view m = cell(1);
        const std::string_view b = cell(3);
        cell(4);
        Value::List values;
        for (std::size_t k = 5; k < n; ++k)
            if (!c[k].empty()) values.emplace_back(decimal(c[k]));
        Level& board = w.open(root, cat("BOARD_", b));
        w.put(w.open(board, m), key, Value(std::move(values)));
        checked_ = true;
    } else if (key == "TEMPADC") {
        const std::string_view b = cell(2);
        const std::string_view v = cell(4);
        Level& board = existing(root, cat("BOARD_", b));
        w.put(existing(board, "TX"), "TEMPADC", Value(v));
        w.put(existing(board, "RX"), "TEMPADC", Value(v));
    } else if (key == "TC") {
        const std::string_view b = cell(2);
        Value tx = Value::list({Value(cell(4)), Value(cell(5))});
        Value rx = Value::list({Value(cell(6)), Value(cell(7))});
        Level& board = existing(root, cat("BOARD_", b));
        w.put(existing(board, "TX"), "TC", std::move(tx));
        w.put(existing(board, "RX"), "TC", std::move(rx));
    } else if (key == "COMSTEPDR") {
        const std::string_view m = cell(1);
        const std::string_view b = cell(3);
        const std::string_view s = cell(6);
        Value range = Value::list({Value(cell(8)), Value(cell(10))});
        Level& mode = existing(existing(root, cat("BOARD_", b)), m);
        w.put(w.open(mode, "COMSTEPDR"), cat("COM_", s), std::move(range));
    } else if (key == "END") {
        ended_ = true;
    }
}

void CaliTableReader::putData(std::string_view m, std::string_view b, std::string_view chip, std::string_view s,
                              std::string_view channel, double tenths, std::int64_t phase,
                              const CaliStepLevel::Values& v) {
    // A repeated entry takes the later row's values in its first place.
    CaliStepLevel& level = stepLevel(m, b, chip, s);
    const std::uint32_t ch = channels_->intern(channel);
    if (std::fabs(tenths) < kCaliWholeTenths)
        level.put(ch, static_cast<std::int64_t>(tenths), phase, v);
    else
        level.putWide(ch, fmt::format("{:.0f}", tenths), phase, v);
}

CaliStepLevel& CaliTableReader::stepLevel(std::string_view m, std::string_view b, std::string_view chip,
                                          std::string_view s) {
    PathKey key;
    bool keyed = true;
    std::uint64_t h = 0;
    int k = 0;
    for (std::string_view part : {m, b, chip, s}) {
        const std::size_t n = part.size();
        if (n > 8) {
            keyed = false;
            break;
        }
        std::uint64_t word = 0;
        const auto at = reinterpret_cast<std::uintptr_t>(part.data());
        // A cell in the text is loaded whole and cut to its length: copied
        // byte by byte into the word, the word would wait for the copies.
        if (std::endian::native == std::endian::little && n > 0 && at >= textFrom_ && at <= textEnd_ &&
            textEnd_ - at >= 8) {
            std::memcpy(&word, part.data(), 8);
            if (n < 8) word &= (std::uint64_t{1} << (8 * n)) - 1;
        } else {
            std::memcpy(&word, part.data(), n);
        }
        key.word[k] = word;
        key.word[4] |= static_cast<std::uint64_t>(n) << (8 * k);
        h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
        ++k;
    }
    h = (h ^ key.word[4]) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    // Found by open addressing in paths_ (a power of two in size, at most
    // half full); an entry of an older generation is resolved afresh.
    Resolved* slot = nullptr;
    if (keyed) {
        if ((paths_.size() - pathCount_) * 2 <= paths_.size()) {
            std::vector<Resolved> old(std::max<std::size_t>(paths_.size() * 2, 64));
            old.swap(paths_);
            for (Resolved& r : old)
                if (r.level) {
                    std::size_t i = r.hash & (paths_.size() - 1);
                    while (paths_[i].level) i = (i + 1) & (paths_.size() - 1);
                    paths_[i] = std::move(r);
                }
        }
        std::size_t i = h & (paths_.size() - 1);
        while (paths_[i].level && !(paths_[i].hash == h && paths_[i].path == key))
            i = (i + 1) & (paths_.size() - 1);
        slot = &paths_[i];
        if (slot->level && slot->generation == generation_) return *slot->level;
    }
    const Writer w(logger_);
    Level& mode = existing(existing(*root_, cat("BOARD_", b)), m);
    Level& com = w.open(w.open(mode, cat("DATA_CHIP_", chip)), cat("COM_", s));
    if (!com.steps) com.steps = std::make_unique<CaliStepLevel>(*channels_);
    if (slot) {
        if (!slot->level) {
            slot->path = key;
            slot->hash = h;
            ++pathCount_;
        }
        slot->level = com.steps.get();
        slot->generation = generation_;
    }
    return *com.steps;
}

Value CaliTableReader::header() const {
    Value::Map m;
    for (const auto& s : root_->items)
        if (!s.sub) m.emplace_back(Value(s.key), s.leaf);
    return Value(std::move(m));
}

}  // namespace orvanta::tables
