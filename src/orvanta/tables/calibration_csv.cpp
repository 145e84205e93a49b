#include "orvanta/tables/calibration_csv.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::tables {

namespace {

[[noreturn]] void shortRow() { throw Failure("IndexError", "list index out of range"); }

// A plain decimal cell ("-12", "3.5"): its sign, its digits read as one
// integer (exact while there are at most 19), how many digits it has and how
// many of them follow the point.
struct Plain {
    bool negative = false;
    std::uint64_t digits = 0;
    std::size_t count = 0;
    std::size_t fraction = 0;
};

// Most cells are plain decimals: read those directly (the same correctly
// rounded value) and leave every other form to the full reader. Kept inline
// in every reader of a cell: the DATA rows' reading spends most of its time
// here.
[[gnu::always_inline]] inline bool plainNumber(std::string_view cell, bool fraction, Plain& p) {
    const char* q = cell.data();
    const char* const end = q + cell.size();
    if (q < end && *q == '-') {
        p.negative = true;
        ++q;
    }
    const char* const first = q;
    std::uint64_t d = 0;
    while (q < end && static_cast<unsigned char>(*q - '0') < 10) d = d * 10 + static_cast<unsigned char>(*q++ - '0');
    const std::size_t whole = static_cast<std::size_t>(q - first);
    if (whole == 0) return false;
    if (q < end && *q == '.' && fraction) {
        const char* const point = ++q;
        while (q < end && static_cast<unsigned char>(*q - '0') < 10) d = d * 10 + static_cast<unsigned char>(*q++ - '0');
        p.fraction = static_cast<std::size_t>(q - point);
        if (p.fraction == 0) return false;
    }
    if (q != end) return false;
    p.digits = d;
    p.count = whole + p.fraction;
    return true;
}

// `decimals`: how many decimals the cell's number has (trailing zeros not
// counted) when the value is the correctly rounded quotient of its digits
// by that power of ten, else PackedDecimals::kUnknown.
double decimal(std::string_view cell, unsigned& decimals) {
    decimals = PackedDecimals::kUnknown;
    Plain p;
    if (plainNumber(cell, true, p)) {
        // Up to 15 digits the integer and the power of ten are both exact
        // doubles, so their quotient is the correctly rounded value.
        static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        if (p.count <= 15) {
            const double v = static_cast<double>(p.digits) / kPow10[p.fraction];
            std::uint64_t d = p.digits;
            std::size_t f = p.fraction;
            while (f > 0 && d % 10 == 0) {
                d /= 10;
                --f;
            }
            decimals = static_cast<unsigned>(f);
            return p.negative ? -v : v;
        }
        double v = 0;
        auto res = std::from_chars(cell.data(), cell.data() + cell.size(), v);
        if (res.ec == std::errc() && res.ptr == cell.data() + cell.size()) return v;
    }
    if (auto d = pyfmt::parseFloat(cell)) return *d;
    throw ValueError("could not convert string to float: " + pyfmt::reprText(cell));
}

double decimal(std::string_view cell) {
    unsigned decimals;
    return decimal(cell, decimals);
}

std::int64_t integer(std::string_view cell) {
    Plain p;
    if (plainNumber(cell, false, p)) {
        // 18 digits always fit.
        if (p.count <= 18) {
            const auto v = static_cast<std::int64_t>(p.digits);
            return p.negative ? -v : v;
        }
        std::int64_t v = 0;
        auto res = std::from_chars(cell.data(), cell.data() + cell.size(), v);
        if (res.ec == std::errc() && res.ptr == cell.data() + cell.size()) return v;
    }
    if (auto i = pyfmt::parseInt(cell)) return *i;
    throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(cell));
}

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

namespace {

// The gain part of an entry key: gain x 10 truncated toward zero.
double gainTenths(double gain) {
    const double x = gain * 10.0;
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw Failure("OverflowError", "cannot convert float infinity to integer");
    return std::trunc(x);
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

inline void CaliTableReader::putData(std::string_view m, std::string_view b, std::string_view chip,
                                     std::string_view s, std::string_view channel, double tenths, std::int64_t phase,
                                     const CaliStepLevel::Values& v) {
    // A repeated entry takes the later row's values in its first place.
    CaliStepLevel& level = stepLevel(m, b, chip, s);
    const std::uint32_t ch = channels_->intern(channel);
    if (std::fabs(tenths) < kCaliWholeTenths)
        level.put(ch, static_cast<std::int64_t>(tenths), phase, v);
    else
        level.putWide(ch, fmt::format("{:.0f}", tenths), phase, v);
}

namespace {

// The fast reading of a DATA row takes plain cells only: a quote, NUL or
// another control character in the row gives it to the full reading.
constexpr std::size_t kDataCells = 21;

// The commas that end cells 0 to 19 of the row from `p` (offsets from p)
// and where the row ends (its line end, or the text's end); false when the
// row has fewer cells or a character that only the full reading reads.
bool dataCommas(const char* p, const char* end, std::uint32_t (&comma)[kDataCells - 1], const char*& rowEnd) {
    std::size_t n = 0;
    const char* q = p;
    const auto note = [&](std::uint32_t at) {
        if (n < kDataCells - 1) comma[n] = at;
        ++n;
    };
#if defined(__SSE2__)
    const __m128i commas = _mm_set1_epi8(','), quotes = _mm_set1_epi8('"'), controls = _mm_set1_epi8('\r');
    for (; end - q >= 16; q += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // Quotes, and bytes up to CR (line ends, NUL, the other control characters).
        const auto stop = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(_mm_max_epu8(v, controls), controls))));
        auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, commas)));
        const auto at = static_cast<std::uint32_t>(q - p);
        if (stop) {
            const int first = std::countr_zero(stop);
            found &= (1u << first) - 1;
            for (; found; found &= found - 1) note(at + static_cast<std::uint32_t>(std::countr_zero(found)));
            rowEnd = q + first;
            return (*rowEnd == '\n' || *rowEnd == '\r') && n >= kDataCells - 1;
        }
        for (; found; found &= found - 1) note(at + static_cast<std::uint32_t>(std::countr_zero(found)));
    }
#endif
    for (; q < end; ++q) {
        const char c = *q;
        if (c == ',') {
            note(static_cast<std::uint32_t>(q - p));
        } else if (c == '"' || static_cast<unsigned char>(c) <= '\r') {
            rowEnd = q;
            return (c == '\n' || c == '\r') && n >= kDataCells - 1;
        }
    }
    rowEnd = end;
    return n >= kDataCells - 1;
}

// The cell [q, e) as plainNumber() reads it, when integer() or decimal()
// converts it without the full reader.
bool plainCell(const char* q, const char* e, bool fraction, Plain& p) {
    return plainNumber(std::string_view(q, static_cast<std::size_t>(e - q)), fraction, p) &&
           p.count <= (fraction ? 15 : 18);
}

bool integerCell(const char* q, const char* e, std::int64_t& out) {
    Plain p;
    if (!plainCell(q, e, false, p)) return false;
    const auto v = static_cast<std::int64_t>(p.digits);
    out = p.negative ? -v : v;
    return true;
}

// The decimal as decimal(cell, decimals) gives it.
bool decimalCell(const char* q, const char* e, double& out, unsigned& decimals) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    Plain p;
    if (!plainCell(q, e, true, p)) return false;
    const double v = static_cast<double>(p.digits) / kPow10[p.fraction];
    out = p.negative ? -v : v;
    std::uint64_t d = p.digits;
    std::size_t f = p.fraction;
    while (f > 0 && d % 10 == 0) {
        d /= 10;
        --f;
    }
    decimals = static_cast<unsigned>(f);
    return true;
}

}  // namespace

bool CaliTableReader::plainDataRow(const char*& p, const char* end) {
    if (end - p < 5 || std::memcmp(p, "DATA,", 5) != 0) return false;
    std::uint32_t comma[kDataCells - 1];
    const char* rowEnd = nullptr;
    if (!dataCommas(p, end, comma, rowEnd)) return false;
    // Only a row longer than the cell limit can hold a cell beyond it.
    if (static_cast<std::size_t>(rowEnd - p) > kMaxCaliCellBytes) return false;
    // Cell i (up to 19) runs from the comma before it to the comma after it;
    // cell 20 to the next comma or the row's end.
    const auto from = [&](std::size_t i) { return p + comma[i - 1] + 1; };
    const auto to = [&](std::size_t i) { return p + comma[i]; };
    const auto text = [&](std::size_t i) {
        return std::string_view(from(i), static_cast<std::size_t>(to(i) - from(i)));
    };
    const char* last = from(20);
    while (last < rowEnd && *last != ',') ++last;
    double gain = 0;
    unsigned gainDecimals = 0;
    std::int64_t phase = 0;
    CaliStepLevel::Values v;
    if (!decimalCell(from(10), to(10), gain, gainDecimals) || !integerCell(from(12), to(12), phase) ||
        !integerCell(from(16), to(16), v.gainStep) || !integerCell(from(17), to(17), v.phaseStep) ||
        !decimalCell(from(19), to(19), v.gainDiff, v.gainDecimals) ||
        !decimalCell(from(20), last, v.phaseDiff, v.phaseDecimals))
        return false;
    putData(text(1), text(3), text(5), text(14), text(7), gainTenths(gain), phase, v);
    p = rowEnd;
    if (p < end) {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        ++p;
    }
    return true;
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

namespace {

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// The bytes of `word` equal to `c`, as the top bit of each.
constexpr std::uint64_t bytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The bytes of `word` below `c` (at most 0x80), as the top bit of each.
constexpr std::uint64_t bytesBelow(std::uint64_t word, unsigned char c) {
    return ~(((word & kLow7) + kOnes * (0x80 - c)) | word | kLow7);
}

// Nearly every row is plain cells (no quote, no NUL, no other control
// character) ended by a line end: read such a row eight bytes at a time,
// finding its commas and its end at once. Returns the number of cells, with
// `p` past the line end; or 0, with `p` unmoved, for a row the full reading
// has to take (such a character in it, a cell beyond the limit, or fewer
// than eight bytes left).
std::size_t plainRow(const char*& p, const char* end, std::vector<std::string_view>& cells) {
    if constexpr (std::endian::native != std::endian::little) return 0;
    if (cells.size() < 32) cells.resize(32);
    std::string_view* out = cells.data();
    std::size_t room = cells.size();
    const char* cell = p;
    std::size_t n = 0;
    auto add = [&](const char* stop) {
        if (n == room) {
            cells.resize(room * 2);
            out = cells.data();
            room = cells.size();
        }
        out[n++] = std::string_view(cell, static_cast<std::size_t>(stop - cell));
        cell = stop + 1;
    };
    for (const char* s = p; end - s >= 8; s += 8) {
        std::uint64_t w;
        std::memcpy(&w, s, 8);
        std::uint64_t commas = bytesEqual(w, ',');
        // Line ends, NUL and the other control characters below CR.
        const std::uint64_t control = bytesBelow(w, '\r' + 1);
        std::uint64_t quotes = bytesEqual(w, '"');
        if (control) {
            const std::uint64_t before = (control & (~control + 1)) - 1;  // the bytes before the first
            commas &= before;
            quotes &= before;
        }
        if (quotes) return 0;
        for (; commas; commas &= commas - 1) add(s + std::countr_zero(commas) / 8);
        if (control) {
            const char* const stop = s + std::countr_zero(control) / 8;
            if (*stop != '\n' && *stop != '\r') return 0;
            add(stop);
            // Only a row longer than the cell limit can hold a cell beyond it.
            if (static_cast<std::size_t>(stop - p) > kMaxCaliCellBytes)
                for (std::size_t k = 0; k < n; ++k)
                    if (out[k].size() > kMaxCaliCellBytes) return 0;
            p = stop;
            if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
            ++p;
            return n;
        }
    }
    return 0;
}

}  // namespace

Value CaliTableReader::header() const {
    Value::Map m;
    for (const auto& s : root_->items)
        if (!s.sub) m.emplace_back(Value(s.key), s.leaf);
    return Value(std::move(m));
}

void CaliTableReader::read(std::string_view text) {
    if (text.size() > kMaxCaliFileBytes)
        throw ValueError("calibration table text is larger than " +
                         intText(static_cast<std::int64_t>(kMaxCaliFileBytes)) + " bytes");
    // Tables are ASCII but for a rare name: only text with other bytes needs decoding.
    bool ascii = true;
    {
        // Eight bytes at a time: the check runs over the whole file.
        std::uint64_t high = 0;
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            high |= word;
        }
        for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
        ascii = (high & 0x8080808080808080ULL) == 0;
    }
    if (!ascii)
        if (auto err = text::utf8Error(text)) throw Failure("UnicodeDecodeError", *err);

    // The spreadsheet dialect: comma-separated, double-quoted cells with
    // doubled quotes inside, a quote inside an unquoted cell taken as it is,
    // characters after a closing quote joining the cell, line ends inside
    // quoted cells kept. CR LF and CR read as LF, and NUL characters are
    // dropped before anything else sees them.
    // A row's cells are views: into the text for a plain cell (nearly all
    // of them), else into a rewritten copy kept in `owned`, whose places
    // stay put as it grows.
    std::vector<std::string_view> cells;
    std::deque<std::string> owned;
    const char* p = text.data();
    const char* const end = p + text.size();
    textFrom_ = reinterpret_cast<std::uintptr_t>(p);
    textEnd_ = reinterpret_cast<std::uintptr_t>(end);
    auto skipNul = [&] {
        while (p < end && *p == '\0') ++p;
    };
    auto isNewline = [](char c) { return c == '\n' || c == '\r'; };
    auto takeNewline = [&] {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        ++p;
    };
    auto bounded = [&](std::string_view f) {
        if (f.size() > kMaxCaliCellBytes)
            throw Failure("Error", "field larger than field limit (" +
                                       intText(static_cast<std::int64_t>(kMaxCaliCellBytes)) + ")");
    };
    // The rest of an unquoted cell: up to a comma, a line end or the end.
    auto unquoted = [&](std::string& f) {
        while (true) {
            const char* run = p;
            while (p < end && *p != ',' && *p != '\n' && *p != '\r' && *p != '\0') ++p;
            f.append(run, p);
            bounded(f);
            if (p < end && *p == '\0') {
                ++p;
                continue;
            }
            return;
        }
    };
    // A quoted cell from its opening quote; then whatever follows its
    // closing quote up to the cell's end.
    auto quoted = [&](std::string& f) {
        ++p;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                ++p;
                skipNul();
                if (p < end && *p == '"') {
                    f += '"';
                    ++p;
                    continue;
                }
                unquoted(f);
                return;
            }
            if (c == '\0') {
                ++p;
            } else if (isNewline(c)) {
                takeNewline();
                f += '\n';
            } else {
                const char* run = p;
                while (p < end && *p != '"' && *p != '\r' && *p != '\n' && *p != '\0') ++p;
                f.append(run, p);
            }
            bounded(f);
        }
    };

    // A row cell by cell, in the full dialect; returns its number of cells.
    auto fullRow = [&]() -> std::size_t {
        std::size_t n = 0;
        while (true) {
            auto rewritten = [&]() -> std::string& {
                if (owned.size() <= n) owned.resize(n + 1);
                owned[n].clear();
                return owned[n];
            };
            std::string_view cell;
            skipNul();
            if (p < end && *p == '"') {
                std::string& f = rewritten();
                quoted(f);
                cell = f;
            } else {
                const char* run = p;
                while (p < end && *p != ',' && *p != '\n' && *p != '\r' && *p != '\0') ++p;
                if (p < end && *p == '\0') {
                    std::string& f = rewritten();
                    f.assign(run, p);
                    bounded(f);
                    unquoted(f);
                    cell = f;
                } else {
                    cell = std::string_view(run, static_cast<std::size_t>(p - run));
                    bounded(cell);
                }
            }
            if (n == cells.size()) cells.emplace_back();
            cells[n++] = cell;
            if (p < end && *p == ',') {
                ++p;
                continue;
            }
            if (p < end) takeNewline();
            break;
        }
        return n;
    };

    while (p < end && !stopped_) {
        skipNul();
        if (p == end) break;
        if (isNewline(*p)) {  // a line without cells
            takeNewline();
            continue;
        }
        if (plainRows_ && plainDataRow(p, end)) continue;
        std::size_t n = plainRow(p, end, cells);
        if (n == 0) n = fullRow();
        row(cells.data(), n);
    }
}

}  // namespace orvanta::tables
