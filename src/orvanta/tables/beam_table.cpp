/*
 * Holds the data side of the beam table: its file name, default beams and tables, file text, and
 * the conversion of older layouts, none of it touching a file. readBeamTableText parses a file,
 * and upgradeBeamTable rewrites an old table in place. Tables below "v1.1.0" first pass through
 * firstStage, then every "<MODE>_beam_list" becomes a map keyed by beam id, with per-channel lists
 * regrouped into boards by convertChannels. Defaults come from fillDefaultBeam reading the range
 * tables, and beamTableText checks for non-finite numbers before dumping. The item, itemAt and
 * eraseKey helpers word their failures as the host's subscription does.
 */
#include "orvanta/tables/beam_table.hpp"

#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/enums.hpp"

namespace orvanta::tables {

namespace {

// The integer form of the angle beam type; tables compare it through numberEquals, so a float or
// bool of the same value matches too.
constexpr std::int64_t kBeam = static_cast<std::int64_t>(BeamType::BEAM);
// Both modes, TX first, in the order every conversion and default loop visits them.
constexpr RFMode kModes[] = {RFMode::TX, RFMode::RX};

std::string notSubscriptable(const Value& v) { return "'" + v.typeName() + "' object is not subscriptable"; }

// Two integers are compared exactly as int64, keeping precision a double loses past 2^53; any
// other real pair goes through doubles. A non-real side throws the host's TypeError.
bool less(const Value& a, const Value& b) {
    if (!host::isReal(a) || !host::isReal(b))
        throw TypeError("'<' not supported between instances of '" + a.typeName() + "' and '" + b.typeName() + "'");
    if (a.isInt() && b.isInt()) return a.asInt() < b.asInt();
    return host::real(a, "a table number") < host::real(b, "a table number");
}

// "%d" % v
std::string percentD(const Value& v) {
    if (v.isInt()) return pyfmt::repr(v.asInt());
    if (v.isBool()) return v.asBool() ? "1" : "0";
    if (v.isFloat()) {
        if (!std::isfinite(v.asDouble())) throw ValueError("cannot convert float " + pyfmt::repr(v.asDouble()) + " to integer");
        return pyfmt::percentD(v.asDouble());
    }
    throw TypeError("%d format: a real number is required, not " + v.typeName());
}

const Value::List& listOf(const Value& v) {
    if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not a list");
    return v.asList();
}

// The board limit is checked by division so it cannot overflow: with 4 channels per IC, at most
// 65536 / 4 = 16384 boards pass.
void requireGroupedLayout(const BeamLayout& layout) {
    // Boards are groups of one IC's channels; a board of one channel never
    // starts a group, and several ICs per board outnumber the board ranges.
    if (layout.icsPerBoard != 1 || layout.channelsPerIc < 2)
        throw ValueError("beam tables need one IC of two or more channels per board");
    if (layout.boards > kMaxBeamChannels / layout.channelsPerIc)
        throw ValueError("beam tables hold at most " + pyfmt::repr(kMaxBeamChannels) + " channels, not " +
                         pyfmt::repr(layout.boards) + " boards of " + pyfmt::repr(layout.channelsPerIc));
}

// COMDR[mode][board][1], the top of the board's common range; `board` counts from 0.
const Value& comMax(const BeamRanges& r, RFMode mode, std::int64_t board) {
    return itemAt(itemAt(itemAt(r.comdr, static_cast<std::int64_t>(mode)), board), 1);
}

// ELEDR[mode][board] as stored, the per-element gain limit added to the common top.
const Value& eleLimit(const BeamRanges& r, RFMode mode, std::int64_t board) {
    return itemAt(itemAt(r.eledr, static_cast<std::int64_t>(mode)), board);
}

// Only values are checked, never map keys; the depth bound stops a deeply nested table before the
// walk runs too deep.
void checkFinite(const Value& v, std::size_t depth = 0) {
    if (depth > Value::kMaxDepth) throw ValueError("the beam table nests too deeply");
    if (v.isFloat()) {
        if (!std::isfinite(v.asDouble()))
            throw ValueError("Out of range float values are not JSON compliant: " + pyfmt::repr(v.asDouble()));
    } else if (v.isList()) {
        for (const auto& e : v.asList()) checkFinite(e, depth + 1);
    } else if (v.isMap()) {
        for (const auto& [k, e] : v.asMap()) checkFinite(e, depth + 1);
    }
}

// With a kit, every entry becomes an angle beam, its db, theta and phi moved into beam_config
// (KeyError if one is absent). Without a kit those keys and channel_switch are only dropped.
void firstStage(Value& table, const UpgradeContext& ctx) {
    for (RFMode mode : kModes) {
        Value& list = item(table, std::string(enumName(mode)) + "_beam_list");
        if (!list.isList()) throw TypeError("'" + list.typeName() + "' object is not a list");
        for (Value& entry : list.asList()) {
            if (!entry.isMap()) throw TypeError(notSubscriptable(entry));
            if (!ctx.kit.empty()) {
                entry.set("beam_type", Value(kBeam));
                Value config = Value::map();
                for (const char* key : {"db", "theta", "phi"}) config.set(key, item(entry, key));
                entry.set("beam_config", std::move(config));
            }
            for (const char* key : {"db", "theta", "phi", "channel_switch"}) eraseKey(entry, key);
        }
    }
}

// The per-channel list of an old beam as the boards of the current layout,
// every gain capped at its board's calibrated top.
std::optional<RetType> convertChannels(const Value& items, RFMode mode, const Value& beamId, Value& out,
                                       const UpgradeContext& ctx) {
    // The old list must hold exactly one item per channel of the layout, or the beam is refused.
    const Value::List& list = listOf(items);
    const std::int64_t total = ctx.layout.totalCh();
    const std::int64_t perIc = ctx.layout.channelsPerIc;
    if (static_cast<std::int64_t>(list.size()) != total) {
        RetType ret(RetCode::ERROR_BF_BEAM_FILE,
                    fmt::format("{} BeamID:{}: count of channel_config({}) not match with channel count({})",
                                enumName(mode), percentD(beamId), list.size(), total));
        ctx.logger.error("{}", *ret.msg);
        return ret;
    }
    // The first item of each channel number; later ones are ignored.
    std::unordered_map<std::int64_t, const Value*> byChannel;
    // Items whose channel is not a whole number from 1 to total are skipped here, so a gap shows
    // up below as "Can not find channel seq".
    for (const Value& it : list) {
        const Value& ch = item(it, "channel");
        if (!host::isReal(ch)) continue;
        const double c = host::real(ch, "a table number");
        if (c >= 1 && c <= static_cast<double>(total) && c == std::floor(c))
            byChannel.emplace(static_cast<std::int64_t>(c), &it);
    }
    // `out` is rebuilt from empty; on refusal it may hold some boards already.
    out = Value::map();
    Value board;
    for (std::int64_t ch = 1; ch <= total; ++ch) {
        auto found = byChannel.find(ch);
        if (found == byChannel.end()) {
            RetType ret(RetCode::ERROR_BF_BEAM_FILE, fmt::format("Can not find channel seq: {}", ch));
            ctx.logger.error("{}", *ret.msg);
            return ret;
        }
        const Value& it = *found->second;
        // Boards and channels count from 1: with 4 channels per IC, channel 6 is board 2,
        // channel_2.
        const std::int64_t n = (ch - 1) / perIc + 1;
        // A channel with remainder 1 opens a board, whose common_db stays None. upgradeBeamTable
        // builds the per-channel default first, which calls requireGroupedLayout, so perIc is at
        // least 2 and each board opens.
        if (ch % perIc == 1) board = Value::map({{Value("common_db"), Value()}});
        const Value& sw = item(it, "sw");
        const Value& db = item(it, "db");
        // The gain is capped at the common top plus the element limit: tops of 10 and 5 turn a db
        // of 20 into 15, while a db of 12 stays.
        const Value cap = host::sum(comMax(ctx.ranges, mode, n - 1), eleLimit(ctx.ranges, mode, n - 1));
        const Value& deg = item(it, "deg");
        board.set(fmt::format("channel_{}", (ch - 1) % perIc + 1),
                  Value::map({{Value("sw"), sw}, {Value("db"), less(cap, db) ? cap : db}, {Value("deg"), deg}}));
        // A board is stored only once its last channel is set.
        if (ch % perIc == 0) out.set(fmt::format("board_{}", n), std::move(board));
    }
    return std::nullopt;
}

}  // namespace

// Each multiplication is checked, so a layout from the caller throws OverflowError instead of
// wrapping.
std::int64_t BeamLayout::totalCh() const {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(boards, icsPerBoard, &r) || __builtin_mul_overflow(r, channelsPerIc, &r))
        throw Failure("OverflowError", "channel count out of range");
    return r;
}

std::string currentBeamTableVersion() { return "v" + std::string(kBeamTableVersion); }

// 28 and 28.0 both give "28" through "{:.0f}", 27.5 gives its shortest repr, and a bool gives "1"
// or "0". Non-finite floats fall through to repr.
std::string beamFreqText(const Value& freq) {
    if (freq.isInt()) return pyfmt::repr(freq.asInt());
    if (freq.isBool()) return freq.asBool() ? "1" : "0";
    if (!freq.isFloat()) throw TypeError("the frequency must be a number, not '" + freq.typeName() + "'");
    const double f = freq.asDouble();
    if (std::isfinite(f) && std::fmod(f, 1.0) == 0) return fmt::format("{:.0f}", f);
    return pyfmt::repr(f);
}

std::string beamFileName(std::string_view sn, const Value& freq, std::string_view kit) {
    std::string name = "Beam_Configuration_" + std::string(sn) + "_" + beamFreqText(freq) + "GHz";
    if (!kit.empty()) name += "_" + std::string(kit);
    return name + ".json";
}

// Keys the entry already holds are overwritten; others stay. The angle default takes its db from
// DR[mode name][1]; the per-channel default checks the layout before reading any range.
void fillDefaultBeam(Value& beam, BeamType type, RFMode mode, const BeamLayout& layout, const BeamRanges& ranges) {
    if (!beam.isMap()) throw TypeError("'" + beam.typeName() + "' object does not support item assignment");
    beam.set("beam_description", Value(""));
    beam.set("beam_type", Value(static_cast<std::int64_t>(type)));
    if (type == BeamType::BEAM) {
        const Value& top = itemAt(item(ranges.dr, enumName(mode)), 1);
        beam.set("beam_config", Value::map({{Value("db"), top}, {Value("theta"), Value(0)}, {Value("phi"), Value(0)}}));
        return;
    }
    requireGroupedLayout(layout);
    Value boards = Value::map();
    for (std::int64_t n = 1; n <= layout.boards; ++n) {
        Value board = Value::map({{Value("common_db"), comMax(ranges, mode, n - 1)}});
        const Value& db = eleLimit(ranges, mode, n - 1);
        for (std::int64_t k = 1; k <= layout.channelsPerIc; ++k)
            board.set(fmt::format("channel_{}", k),
                      Value::map({{Value("sw"), Value(0)}, {Value("db"), db}, {Value("deg"), Value(0)}}));
        boards.set(fmt::format("board_{}", n), std::move(board));
    }
    beam.set("channel_config", std::move(boards));
}

Value defaultBeam(BeamType type, RFMode mode, const BeamLayout& layout, const BeamRanges& ranges) {
    Value beam = Value::map();
    fillDefaultBeam(beam, type, mode, layout, ranges);
    return beam;
}

Value defaultBeamTable(std::string_view sn, std::int64_t devtype, const Value& freq, std::string_view kit) {
    Value table = Value::map({{Value("VERSION"), Value(currentBeamTableVersion())},
                              {Value("SN"), Value(sn)},
                              {Value("DEV_TYPE"), Value(devtype)},
                              {Value("FREQ"), freq},
                              {Value("AAKIT_NAME"), Value(kit)}});
    for (RFMode mode : kModes) table.set(enumName(mode), Value::map());
    return table;
}

// The finite check comes first, so NaN or an infinity raises ValueError rather than reaching the
// dump.
std::string beamTableText(const Value& table) {
    checkFinite(table);
    return json::dumps(table, 2, false);
}

Value readBeamTableText(std::string_view text) {
    Value table = json::loads(text);
    if (!table.isMap()) throw ValueError("a beam table file holds one JSON object, not '" + table.typeName() + "'");
    return table;
}

// The old layout marks its version with lowercase "version", which must be text; a missing key
// leaves the default Value and throws the TypeError below. The first refused beam returns at once,
// leaving the table half converted.
UpgradeResult upgradeBeamTable(Value& table, const UpgradeContext& ctx) {
    UpgradeResult result;
    if (!table.isMap()) throw TypeError(notSubscriptable(table));
    if (const Value* v = table.find(std::string_view("version"))) result.version = *v;
    ctx.logger.info("Beam Table version: {}", pyfmt::str(result.version));
    if (!result.version.isText())
        throw TypeError("'<' not supported between instances of '" + result.version.typeName() + "' and 'str'");
    if (versionBelow(result.version.asText(), "v1.1.0")) firstStage(table, ctx);

    // The old version key gives way to the current one, and the identification fields come from
    // the context, not the old file.
    eraseKey(table, "version");
    table.set("VERSION", Value(currentBeamTableVersion()));
    table.set("DEV_TYPE", Value(ctx.devtype));
    table.set("FREQ", ctx.freq);
    table.set("AAKIT_NAME", Value(ctx.kit));
    for (RFMode mode : kModes) {
        const std::string_view name = enumName(mode);
        const std::string listKey = std::string(name) + "_beam_list";
        // The list is moved out before its key is erased, so the loop reads a value no longer in
        // the table.
        Value list = std::move(item(table, listKey));
        eraseKey(table, listKey);
        // Building both defaults also checks, before any beam is converted, that the ranges cover
        // this mode and that the layout is grouped.
        const Value beamDefault = defaultBeam(BeamType::BEAM, mode, ctx.layout, ctx.ranges);
        const Value channelDefault = defaultBeam(BeamType::CHANNEL, mode, ctx.layout, ctx.ranges);
        if (ctx.logger.enabled(log::DEBUG)) {
            ctx.logger.debug("[{}] Default beam config: {}", name, pyfmt::repr(beamDefault));
            ctx.logger.debug("[{}] Default channel config: {}", name, pyfmt::repr(channelDefault));
        }
        Value beams = Value::map();
        for (const Value& old : listOf(list)) {
            // The id is read before the type check, so an entry with no beamId throws KeyError
            // even when it would be skipped.
            std::string id = pyfmt::str(item(old, "beamId"));
            Value entry = Value::map({{Value("beam_description"), Value("")}});
            const Value* type = old.find(std::string_view("beam_type"));
            // An entry with no beam_type, or a None one, is dropped from the converted table.
            if (!type || type->isNone()) continue;
            entry.set("beam_type", *type);
            // Only the angle type keeps its beam_config as it stands; any other type value is
            // converted as a per-channel beam.
            if (numberEquals(*type, kBeam)) {
                entry.set("beam_config", item(old, "beam_config"));
            } else {
                Value channels;
                if (auto refused = convertChannels(item(old, "channel_config"), mode, item(old, "beamId"), channels, ctx)) {
                    result.refused = std::move(refused);
                    return result;
                }
                entry.set("channel_config", std::move(channels));
            }
            if (ctx.logger.enabled(log::DEBUG))
                ctx.logger.debug("Transfer config: [{}][{}] {}", name, id, pyfmt::repr(old));
            beams.set(std::move(id), std::move(entry));
        }
        table.set(name, std::move(beams));
    }
    return result;
}

// Plain text order, character by character, not by numeric parts.
bool versionBelow(std::string_view a, std::string_view b) { return a.compare(b) < 0; }

// Text, None and containers never equal a number.
bool numberEquals(const Value& v, std::int64_t n) {
    if (v.isInt()) return v.asInt() == n;
    if (v.isBool()) return static_cast<std::int64_t>(v.asBool()) == n;
    if (v.isFloat()) return v.asDouble() == static_cast<double>(n);
    return false;
}

// A missing key throws KeyError carrying the key's repr, a non-map TypeError.
const Value& item(const Value& v, std::string_view key) {
    if (!v.isMap()) throw TypeError(notSubscriptable(v));
    const Value* e = v.find(key);
    if (!e) throw KeyError(pyfmt::reprText(key));
    return *e;
}

Value& item(Value& v, std::string_view key) {
    return const_cast<Value&>(item(static_cast<const Value&>(v), key));
}

// Maps are looked up by the integer as key; a list index is bounded and turned into a position by
// checked::hostPosition.
const Value& itemAt(const Value& v, std::int64_t index) {
    if (v.isMap()) {
        const Value* e = v.find(Value(index));
        if (!e) throw KeyError(pyfmt::repr(index));
        return *e;
    }
    if (!v.isList()) throw TypeError(notSubscriptable(v));
    const auto& l = v.asList();
    return l[checked::hostPosition(index, l.size())];
}

// A linear scan that removes only the first text key equal to `key`; a non-map returns false
// untouched.
bool eraseKey(Value& map, std::string_view key) {
    if (!map.isMap()) return false;
    auto& m = map.asMap();
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (it->first.isText() && it->first.asText() == key) {
            m.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace orvanta::tables
