// Channel control: board and channel addressing, phase quantisation, the gain
// range checks, the per-chain command lines, the raw field writes and the
// channel switches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/lumo/chain_text.hpp"
#include "orvanta/lumo/lumo.hpp"
#include "orvanta/tables/table_db.hpp"

namespace orvanta::lumo {

using host::memberName;

namespace {

// Python's float % for a positive divisor: never negative, and a zero keeps
// the divisor's sign (so -0.0 % 360 is 0.0).
double floorMod(double x, double m) {
    double r = std::fmod(x, m);
    if (r == 0.0) return 0.0;
    if (r < 0.0) r += m;
    return r;
}

// x in whole tenths as the host's round(x, 1) takes them, for |x| < 2^49:
// the exact binary value rounded to one decimal, ties to even. x * 10 ==
// p + e exactly (e from the fused multiply-add); a tie of p can only be
// broken by e, and no other p lies so near a half that e could carry it
// across.
double tenthsOf(double x) {
    const double p = x * 10.0;
    const double e = std::fma(x, 10.0, -p);
    double n = std::nearbyint(p);
    const double below = std::floor(p);
    if (p - below == 0.5) {
        if (e > 0) n = below + 1;
        else if (e < 0) n = below;
    }
    return n;
}

// The host's round(x, 1). Large values take the general way.
double roundTenth(double x) {
    if (!(std::fabs(x) < 0x1p49)) return pyfmt::round(x, 1);
    const double out = tenthsOf(x) / 10.0;
    return out == 0.0 ? std::copysign(0.0, x) : out;
}

std::int64_t floorMod(std::int64_t x, std::int64_t m) {
    std::int64_t r = x % m;
    return r < 0 ? r + m : r;
}

// a * b + c, or OverflowError where the host's unbounded integers would go
// on beyond what a position can hold.
std::int64_t position(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r) || __builtin_add_overflow(r, c, &r))
        throw Failure("OverflowError", "channel position out of range");
    return r;
}

std::string oneDecimal(double x) { return pyfmt::fixed(x, 1, 1); }

const Value* numberPair(const Value& v) {
    if (!v.isList() || v.asList().size() < 2) return nullptr;
    const auto& l = v.asList();
    return l[0].isNumber() && l[1].isNumber() ? &v : nullptr;
}

// The fields a chain line carries, in their order on the line.
constexpr ChField kModuleFields[] = {ChField::DISABLE, ChField::PHASE, ChField::GAIN, ChField::COM_STEP};
constexpr ChField kDualFields[] = {ChField::DISABLE, ChField::GAIN, ChField::COM_STEP, ChField::PHASE};
constexpr ChField kGainStoreFields[] = {ChField::DISABLE, ChField::GAIN, ChField::COM_STEP};
constexpr ChField kPhaseStoreFields[] = {ChField::PHASE};

struct LineKind {
    const char* prefix;
    std::span<const ChField> fields;
};

// A beam group goes into the device's beam store as these two lines, in this order.
constexpr LineKind kBeamStoreKinds[] = {{"BEAM_PATTERN_STORE_TDBS_ ", kGainStoreFields},
                                        {"BEAM_PATTERN_STORE_FBS_ ", kPhaseStoreFields}};

void appendNumber(std::string& line, std::int64_t n) {
    line += ',';
    pyfmt::appendRepr(line, n);
}

// The trees' key of a field, named once for the process.
std::string_view fieldKey(ChField f) {
    static const std::string_view names[] = {enumName(ChField::DISABLE), enumName(ChField::PHASE),
                                             enumName(ChField::GAIN), enumName(ChField::COM_STEP)};
    const auto at = static_cast<std::size_t>(f);
    return at < std::size(names) ? names[at] : enumName(f);
}

// The ICs of chain `chainIdx` of the layout; IndexError for a chain it lacks.
std::int64_t chainIcCount(const Layout& layout, std::int64_t chainIdx) {
    if (chainIdx < 0 || chainIdx >= static_cast<std::int64_t>(layout.chainIcMap.size())) checked::indexError();
    return layout.chainIcMap[static_cast<std::size_t>(chainIdx)];
}

// The header of a beam group's store lines: mode, chain, and the store slot
// of the group that starts at `beamId`.
std::string beamStoreHeader(const Layout& layout, std::int64_t modeValue, std::int64_t chainIdx, std::int64_t beamId) {
    if (layout.beamSavingCount == 0) throw Failure("ZeroDivisionError", "division by zero");
    return pyfmt::repr(modeValue) + "," + pyfmt::repr(chainIdx) + "," + pyfmt::repr(beamId / layout.beamSavingCount);
}

// One line of a chain: the kind's prefix and the header, then what `put`
// appends for each IC the order lists, position by position. Every chain
// line is written here, whatever holds its values.
template <class Put>
std::string chainLine(const LineKind& kind, std::string_view header, std::int64_t icCount,
                      const std::vector<std::int64_t>& icOrder, Put&& put) {
    const std::string_view prefix(kind.prefix);
    std::string line;
    // Room for the values and the ending, so the line is made in one piece.
    line.reserve(prefix.size() + header.size() + 8 + static_cast<std::size_t>(std::max<std::int64_t>(icCount, 0)) * 128);
    line.append(prefix).append(header);
    for (std::int64_t pos = 0; pos < icCount; ++pos) {
        if (pos >= static_cast<std::int64_t>(icOrder.size())) checked::indexError();
        put(line, icOrder[static_cast<std::size_t>(pos)]);
    }
    return line;
}

// E(value) of a member of E or its number; ValueError for anything else, a
// member of another enumeration included.
template <RegisteredEnum E>
std::string memberOf(const Value& v) {
    if (v.isEnum<E>()) return memberName(v);
    if (v.isInt()) {
        if (auto e = enumFromValue<E>(v.asInt())) return enumInfo<E>().memberNameOf(static_cast<std::int64_t>(*e));
    }
    throw ValueError(pyfmt::repr(v) + " is not a valid " + enumInfo<E>().name);
}

// The integer a raw write stores per channel: a truth value's number, a
// real's integer part.
std::int64_t storedInteger(const Value& v) { return *Lumo::lineInteger(v); }

}  // namespace

void findEach(const Value& node, std::span<const std::string_view> names, const Value** found) {
    std::size_t left = names.size();
    for (const auto& [k, v] : node.asMap()) {
        if (!k.isText()) continue;
        const std::string& text = k.asText();
        const std::size_t size = text.size();
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (names[n].size() != size || found[n] || std::memcmp(text.data(), names[n].data(), size) != 0) continue;
            found[n] = &v;
            if (--left == 0) return;
            break;
        }
    }
}


// One value as it goes on a line: an integer. A truth value is its number and
// a finite real its integer part; anything else is refused, so no text ever
// reaches the instrument from a tree.
std::optional<std::int64_t> Lumo::lineInteger(const Value& v) {
    if (v.isInt()) return v.asInt();
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isFloat()) {
        const double d = v.asDouble();
        if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// ---- addressing and phase quantisation -----------------------------------------

std::pair<std::int64_t, std::int64_t> Lumo::chainOf(std::int64_t icPosition) const {
    // Summed wider than the entries: huge ones (of either sign) cannot wrap.
    __int128 sum = 0;
    for (std::size_t i = 0; i < layout_.chainIcMap.size(); ++i) {
        const __int128 before = sum;
        sum += layout_.chainIcMap[i];
        if (icPosition < sum) return {static_cast<std::int64_t>(i), static_cast<std::int64_t>(icPosition - before)};
    }
    return {0, 0};
}

std::pair<std::int64_t, std::int64_t> Lumo::convertBoard(std::int64_t board) const {
    // The last IC of the board; the same as its first on every model layout,
    // which carries one IC per board.
    return chainOf(position(board, layout_.icsPerBoard, -1));
}

std::tuple<std::int64_t, std::int64_t, std::int64_t> Lumo::convertChainICCh(std::int64_t channel,
                                                                             std::int64_t board) const {
    if (layout_.channelsPerIc <= 0) throw ValueError("the layout has no channels per IC");
    const std::int64_t perBoard = position(layout_.icsPerBoard, layout_.channelsPerIc, 0);
    auto channelNumber = [&](std::int64_t ch) { return board == -1 ? ch : position(position(board, 1, -1), perBoard, ch); };
    std::int64_t n = channelNumber(channel);
    // The argument itself is compared with the device count, board or not.
    const std::int64_t total = totalChannels();
    if (channel > total) {
        if (total <= 0) throw Failure("ZeroDivisionError", "integer division or modulo by zero");
        const std::int64_t wrapped = floorMod(channel, total);
        logger().warning("Assign WRONG channel: {} -> mod it -> {}", channel, wrapped);
        channel = wrapped;
        n = channelNumber(channel);
    }
    n = position(n, 1, -1);
    // Truncated toward zero, as the real quotient is: n = 0 is on IC 0.
    const auto [chain, ic] = chainOf(n / layout_.channelsPerIc);
    const std::int64_t ch = floorMod(n, layout_.channelsPerIc);
    logger().debug("BoardCh->ChainICCh: board:{}, ch:{} -> chain:{}, ic:{}, ch:{} for FW", board, channel, chain, ic, ch);
    return {chain, ic, ch};
}

std::optional<std::int64_t> Lumo::quantisePhase(double deg, std::int64_t step) const {
    if (step < 1) {
        logger().warning("Invalid step:{}", step);
        return std::nullopt;
    }
    if (!std::isfinite(deg)) throw ValueError("cannot convert float " + pyfmt::repr(deg) + " to integer");
    // Every channel of every beam a sync converts comes here: in whole
    // tenths the two floating remainders are integer ones. Below 1e9 degrees
    // the tenth rounded to binary lies far nearer its decimal than the 0.1
    // that parts it from any turn, step or half step, and a tie there is
    // exact in both, so both ways pick the same step.
    if (std::fabs(deg) < 1e9 && step <= 36000) {
        const std::int64_t d = floorMod(static_cast<std::int64_t>(tenthsOf(deg)), std::int64_t{3600});
        const std::int64_t s = step * 10;
        std::int64_t base = d / s;
        if (2 * (d % s) >= s) ++base;
        return floorMod(base * step, std::int64_t{360});
    }
    const double d = floorMod(roundTenth(deg), 360.0);
    const double s = static_cast<double>(step);
    auto base = static_cast<std::int64_t>(d / s);
    if (floorMod(d, s) >= s * 0.5) ++base;
    return floorMod(base * step, std::int64_t{360});
}

Value Lumo::phaseDegShift(const Value& deg, std::int64_t step, bool divide) const {
    if (!deg.isNumber() && !deg.isBool()) throw TypeError("phase must be a number, not " + deg.typeName());
    if (deg.isFloat()) {
        if (!divide) {
            if (step < 1) {
                logger().warning("Invalid step:{}", step);
                return Value(std::int64_t{0});
            }
            if (!std::isfinite(deg.asDouble()))
                throw ValueError("cannot convert float " + pyfmt::repr(deg.asDouble()) + " to integer");
            return Value(floorMod(roundTenth(deg.asDouble()), 360.0));
        }
        return Value(quantisePhase(deg.asDouble(), step).value_or(0));
    }
    // An integer phase stays an integer all the way.
    if (step < 1) {
        logger().warning("Invalid step:{}", step);
        return Value(std::int64_t{0});
    }
    const std::int64_t d = floorMod(deg.isBool() ? std::int64_t{deg.asBool()} : deg.asInt(), std::int64_t{360});
    if (!divide) return Value(d);
    std::int64_t base = d / step;
    if (2 * (d % step) >= step) ++base;
    return Value(floorMod(base * step, std::int64_t{360}));
}

// ---- gain range checks ------------------------------------------------------------
// They run with a custom calibration too: only what reaches the device
// through the engine is refused then.

RetType Lumo::checkDR(std::optional<std::int64_t> mode, double gain, std::optional<POLARIZATION> polar) {
    if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute 'getDR'");
    RetType dr;
    try {
        dr = caliMgt_->getDR(mode);
    } catch (const tables::TableDbError& e) {
        return e.ret();
    }
    if (!dr.isOk()) return dr;

    std::vector<POLARIZATION> pols;
    if (!polar) pols.push_back(POLARIZATION::HORIZON);
    for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL})
        if (polar && flagHas(*polar, p)) pols.push_back(p);

    for (POLARIZATION p : pols) {
        const std::string name(enumName(p));
        // The single pair without a selection, a pair per polarisation with
        // one; a range of the other form (or none, as STANDBY has) is no range.
        const Value* range = nullptr;
        if (!polar) range = numberPair(dr.data);
        else if (const Value* byPol = dr.data.isMap() ? dr.data.find(name) : nullptr) range = numberPair(*byPol);
        if (!range) return fail(RetCode::ERROR_BF_GAIN, "[" + name + "] Gain:" + oneDecimal(gain) + " has no DR to check");
        const double lo = range->asList()[0].asDouble();
        const double hi = range->asList()[1].asDouble();
        if (gain < lo)
            return fail(RetCode::ERROR_BF_GAIN, "[" + name + "] Gain:" + oneDecimal(gain) + " < Min DR:" + oneDecimal(lo));
        if (gain > hi)
            return fail(RetCode::ERROR_BF_GAIN, "[" + name + "] Gain:" + oneDecimal(gain) + " > Max DR:" + oneDecimal(hi));
    }
    if (std::fmod(gain, 0.5) != 0.0)
        return fail(RetCode::ERROR_BF_GAIN, "Gain:" + oneDecimal(gain) + " must be multiples of 0.5 db!");
    return RetType();
}

RetType Lumo::checkCommonGain(RFMode mode, std::int64_t boardIdx, double userComGain,
                              std::optional<POLARIZATION> polar) {
    if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute '_getBoardCOMDR'");
    Value com;
    try {
        com = caliMgt_->getBoardCOMDR(mode, boardIdx);
    } catch (const tables::TableDbError& e) {
        return e.ret();
    }
    return checkCommonGainIn(com, boardIdx, userComGain, polar);
}

RetType Lumo::checkCommonGainIn(const Value& com, std::int64_t boardIdx, double userComGain,
                                std::optional<POLARIZATION> polar) {
    // The message's head, made only when a check fails: a passing check is
    // on every common-gain call.
    const auto board = [&] { return "Board_" + pyfmt::repr(boardIdx + 1) + ": common_gain:" + oneDecimal(userComGain); };
    // One polarisation's range, read in place: a dual-polarisation board has two.
    const Value* range = &com;
    if (layout_.polarizations > 1) {
        const bool single = polar && (*polar == POLARIZATION::HORIZON || *polar == POLARIZATION::VERTICAL);
        range = single && com.isMap() ? com.find(enumName(*polar)) : nullptr;
        if (!range) return fail(RetCode::ERROR_BF_GAIN, board() + " needs one polarization (HORIZON or VERTICAL)");
    }
    return checkCommonGainRange(range, boardIdx, userComGain);
}

RetType Lumo::checkCommonGainRange(const Value* range, std::int64_t boardIdx, double userComGain) {
    const auto board = [&] { return "Board_" + pyfmt::repr(boardIdx + 1) + ": common_gain:" + oneDecimal(userComGain); };
    if (!range) return fail(RetCode::ERROR_BF_GAIN, board() + " needs one polarization (HORIZON or VERTICAL)");
    if (!numberPair(*range)) return fail(RetCode::ERROR_BF_GAIN, board() + " has no range to check");
    const double lo = range->asList()[0].asDouble();
    const double hi = range->asList()[1].asDouble();
    if (userComGain < lo || userComGain > hi)
        return fail(RetCode::ERROR_BF_GAIN, board() + " not in range(" + pyfmt::repr(*range) + ")!");
    if (std::fmod(userComGain, 0.5) != 0.0) return fail(RetCode::ERROR_BF_GAIN, board() + " must be multiples of 0.5 db!");
    return RetType();
}

RetType Lumo::checkELEDR(double eleLimit, const Value& gain, bool withComGain) const {
    if (!gain.isList()) throw TypeError("the ELE gains must be a list, not " + gain.typeName());
    if (gain.asList().empty()) return fail(RetCode::ERROR_BF_GAIN, "CheckELEDR: no ELE gains to check");
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Value& g : gain.asList()) {
        if (!g.isNumber() && !g.isBool()) throw TypeError("an ELE gain must be a number, not " + g.typeName());
        const double x = g.isBool() ? double(g.asBool()) : g.asDouble();
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    if (withComGain) {
        // Element gains are offsets above the common gain: 0 up to the limit.
        if (lo < 0) return fail(RetCode::ERROR_BF_GAIN, "CheckELEDR: " + oneDecimal(lo) + " lower than 0");
        if (hi > eleLimit)
            return fail(RetCode::ERROR_BF_GAIN,
                        "CheckELEDR: " + oneDecimal(hi) + " exceed the max limit: " + oneDecimal(eleLimit));
    }
    if (hi - lo > eleLimit)
        return fail(RetCode::ERROR_BF_GAIN, "CheckELEDR: Difference of ELE gains: " + pyfmt::repr(gain) +
                                                " are over the range: " + oneDecimal(eleLimit));
    return RetType();
}

namespace {

constexpr std::size_t kMostLineFields = 4;

// One IC's numbers of a line of `kind` (its fields named by `fieldNames`),
// read from each tree (per polarisation of `P`) at chain `chainIdx`.
void putTreeNumbers(std::string& line, std::int64_t ic, std::span<const Value* const> trees, std::int64_t P,
                    const LineKind& kind, std::span<const std::string_view> fieldNames, std::int64_t chainIdx) {
    // The polarisation keys, named once for the process (a layout of more
    // polarisations than the two names the rest as it goes).
    static const std::string_view polNames[] = {enumName(POLARIZATION::HORIZON), enumName(POLARIZATION::VERTICAL)};
    const std::size_t F = fieldNames.size();
    ChainNumbers numbers(line);
    for (const Value* t : trees) {
        const Value* pols[std::size(polNames)] = {};
        if (P > 1) {
            if (!t->isMap()) checked::notAMap(*t);
            findEach(*t, polNames, pols);
        }
        for (std::int64_t p = 1; p <= P; ++p) {
            const Value* polTree = t;
            if (P > 1 && p <= 2) {
                polTree = pols[p - 1];
                if (!polTree) checked::noKey(polNames[p - 1]);
            } else if (P > 1) {
                polTree = &checked::key(*t, enumName(static_cast<POLARIZATION>(p)));
            }
            if (!polTree->isMap()) checked::notAMap(*polTree);
            const Value* fields[kMostLineFields] = {};
            findEach(*polTree, fieldNames, fields);
            for (std::size_t n = 0; n < F; ++n) {
                if (!fields[n]) checked::noKey(fieldNames[n]);
                const Value& v = checked::index(checked::index(*fields[n], chainIdx), ic);
                if (kind.fields[n] == ChField::COM_STEP) {
                    numbers.add(v);
                    continue;
                }
                if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not iterable");
                numbers.addAll(v.asList());
            }
        }
    }
    numbers.flush();
}

}  // namespace

// ---- chain command lines -------------------------------------------------------

RetType Lumo::setChainConfig(const Value& mode, std::int64_t chainIdx, std::int64_t beamId, const Value& configList) {
    if (utils::fromLib()) utils::setFuncNameLiteral("SetChainConfig");
    if (!mode.isEnum()) throw TypeError("mode must be an RF mode member, not " + mode.typeName());
    if (!configList.isList()) throw TypeError("config_list must be a list, not " + configList.typeName());
    if (beamId < 0) return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid beam id: " + pyfmt::repr(beamId));
    const std::string modeName = memberName(mode);
    const std::int64_t modeValue = mode.asEnumValue().value;
    const std::int64_t icCount = chainIcCount(layout_, chainIdx);

    std::span<const LineKind> kinds;
    // A current configuration's header is its numbers, written in place.
    char headerNumbers[64];
    auto numbers = [&](std::initializer_list<std::int64_t> values) {
        char* out = headerNumbers;
        for (std::int64_t v : values) {
            if (out != headerNumbers) *out++ = ',';
            out = pyfmt::writeInt(out, v);
        }
        return std::string_view(headerNumbers, static_cast<std::size_t>(out - headerNumbers));
    };
    std::string storeHeader;
    std::string_view header;
    const LineKind dual[] = {{kDualLinePrefix, kDualFields}};
    const LineKind single[] = {{"MODULE_CTRL_ ", kModuleFields}};
    if (beamId == 0 && layout_.polarizations > 1) {
        kinds = dual;
        header = numbers({modeValue});
    } else if (beamId == 0) {
        kinds = single;
        header = numbers({icCount, modeValue, chainIdx});
    } else {
        kinds = kBeamStoreKinds;
        storeHeader = beamStoreHeader(layout_, modeValue, chainIdx, beamId);
        header = storeHeader;
    }

    // The tag is read only for what is logged or refused: a channel switch
    // at INFO needs neither.
    auto tag = [] { return utils::getFuncName(std::string_view("_setChainConfig")); };
    // The mirror is read in place; only the current configuration falls back on it.
    const Value* mirror[1] = {nullptr};
    std::vector<const Value*> given;
    std::span<const Value* const> trees;
    if (beamId == 0 && configList.asList().empty()) {
        if (logger().enabled(log::DEBUG)) logger().debug("[{}] Take dev_config", tag());
        mirror[0] = &checked::key(devConfig_, modeName);
        trees = mirror;
    } else {
        given.reserve(configList.asList().size());
        for (const Value& t : configList.asList()) given.push_back(&t);
        trees = given;
    }
    const std::int64_t P = layout_.polarizations;

    // Every line is built before the first is sent: a tree that lacks an
    // entry, or holds a value that is no number, sends nothing at all. Each
    // map's entries are found in one pass where the walk first steps into
    // it; a missing one is refused where the walk reaches it, as a look-up
    // by name there would.
    // A line of each kind, in order: a current configuration has one, which
    // goes out as it is made (no list of lines to hand on).
    std::vector<std::string> lines;
    std::string only;
    for (const LineKind& kind : kinds) {
        std::string& line = kinds.size() == 1 ? only : lines.emplace_back();
        std::string_view fieldNames[kMostLineFields];
        const std::size_t F = kind.fields.size();
        if (F > std::size(fieldNames)) checked::indexError();
        for (std::size_t n = 0; n < F; ++n) fieldNames[n] = fieldKey(kind.fields[n]);
        auto put = [&](std::string& line, std::int64_t ic) {
            putTreeNumbers(line, ic, trees, P, kind, std::span<const std::string_view>(fieldNames, F), chainIdx);
        };
        try {
            line = chainLine(kind, header, icCount, layout_.icOrder, put);
        } catch (const RefusedValue& r) {
            return fail(RetCode::ERROR_INVALID_PARAMETER,
                        "[" + tag() + "] " + kind.prefix + "value must be an integer, not " + pyfmt::repr(r.value));
        }
        if (logger().enabled(log::DEBUG)) logger().debug("[{}] SCPI cmd: {}", tag(), line);
    }
    if (kinds.size() == 1) return sendChainLine(modeName, kinds[0].prefix, std::move(only));

    const char* prefixes[std::size(kBeamStoreKinds)];
    if (kinds.size() > std::size(prefixes)) checked::indexError();
    for (std::size_t n = 0; n < kinds.size(); ++n) prefixes[n] = kinds[n].prefix;
    return sendChainLines(modeName, std::span<const char* const>(prefixes, kinds.size()), std::move(lines), beamId,
                          chainIdx);
}

RetType Lumo::sendChainLines(const std::string& modeName, std::span<const char* const> prefixes,
                             std::vector<std::string> lines, std::int64_t beamId, std::int64_t chainIdx) {
    if (!groupPlan_) return sendChainLinesToDevice(modeName, prefixes, std::move(lines), beamId);
    groupPlan_->chains.push_back(
        {ChainLines{modeName, {prefixes.begin(), prefixes.end()}, std::move(lines), beamId, chainIdx},
         groupPlan_->records.size()});
    return RetType();
}

RetType Lumo::sendChainLine(std::string_view modeName, const char* prefix, std::string line) {
    // The answer is the result handed back: taken, it is made a plain OK in
    // place; refused, it becomes the failure (one object on every way out).
    RetType r = sendText(std::move(line), RspType::RSP_INT);
    if (chainLineTaken(r)) {
        r.msg.reset();
        r.data = Value();
    } else {
        r = chainLineRefused(r, prefix, modeName);
    }
    return r;
}

bool Lumo::chainLineTaken(const RetType& r) {
    // A line queued by a web connection answers 0 as well.
    if (!r.isOk()) return false;
    if (r.data.kind() == Value::Kind::Int) return r.data.asInt() == 0;
    return r.data == Value(std::int64_t{0});
}

RetType Lumo::chainLineRefused(const RetType& r, const char* prefix, std::string_view modeName) const {
    std::string body("SCPI cmd:");
    body.append(prefix).append(" with ").append(modeName).append(" mode return: (").append(r.str()).append(")");
    return failNamed(RetCode::ERROR_BF_BEAM, body);
}

RetType Lumo::sendChainLinesToDevice(const std::string& modeName, std::span<const char* const> prefixes,
                                     std::vector<std::string> lines, std::int64_t beamId) {
    // Every answer counts: the first line refused ends the chain and is the
    // one reported.
    auto refused = [&](const RetType& r, const char* prefix) -> std::optional<RetType> {
        if (chainLineTaken(r)) return std::nullopt;
        return chainLineRefused(r, prefix, modeName);
    };
    // The unflagged send: the only one of a current configuration, and for the
    // last beam group the one that hands a web connection its queued lines.
    const bool unflagged = beamId == 0 || beamId == layout_.beamStorageLimit - 1;
    if (beamId > 0) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            RetType r = sendText(lines[i], RspType::RSP_INT, 0.0);
            if (auto e = refused(r, prefixes[i])) return std::move(*e);
        }
    }
    if (unflagged) {
        // Its last use: the line is handed over, not copied.
        RetType r = sendText(std::move(lines.back()), RspType::RSP_INT);
        if (auto e = refused(r, prefixes.back())) return std::move(*e);
    }
    return RetType();
}

RetType Lumo::chainFailed(std::int64_t chain, RetType refusal) const {
    logger().error("{}: chain_{} failed", utils::getFuncName(std::string_view("_setDeviceControl")), chain);
    return refusal;
}

RetType Lumo::storeChainSteps(ICMode mode, std::int64_t chainIdx, std::int64_t beamId, std::size_t configs,
                              const std::vector<ChannelSteps>& steps, const std::vector<std::int64_t>& coms) {
    if (utils::fromLib()) utils::setFuncName("SetChainConfig");
    const std::string modeName(enumName(mode));
    const std::int64_t icCount = chainIcCount(layout_, chainIdx);
    const std::string header = beamStoreHeader(layout_, static_cast<std::int64_t>(mode), chainIdx, beamId);
    const std::string tag = utils::getFuncName(std::string_view("_setChainConfig"));
    const auto C = static_cast<std::size_t>(layout_.channelsPerIc);
    const auto N = static_cast<std::size_t>(icCount);
    // The steps hold N ICs of C channels per configuration: an order entry
    // outside the chain would read another chain's steps or none.
    if (icCount < 0 || steps.size() < configs * N * C || coms.size() < configs * N) checked::indexError();
    std::vector<std::string> lines;
    std::vector<const char*> prefixes;
    for (const LineKind& kind : kBeamStoreKinds) {
        auto put = [&](std::string& line, std::int64_t ic) {
            if (ic < 0 || ic >= icCount) checked::indexError();
            for (std::size_t k = 0; k < configs; ++k) {
                const std::size_t at = k * N + static_cast<std::size_t>(ic);
                const ChannelSteps* ch = steps.data() + at * C;
                for (ChField f : kind.fields) {
                    if (f == ChField::COM_STEP) {
                        appendNumber(line, coms[at]);
                        continue;
                    }
                    for (std::size_t c = 0; c < C; ++c)
                        appendNumber(line, f == ChField::DISABLE ? ch[c].disable : f == ChField::GAIN ? ch[c].gain : ch[c].phase);
                }
            }
        };
        lines.push_back(chainLine(kind, header, icCount, layout_.icOrder, put));
        prefixes.push_back(kind.prefix);
        logger().debug("[{}] SCPI cmd: {}", tag, lines.back());
    }
    return sendChainLines(modeName, prefixes, std::move(lines), beamId, chainIdx);
}

// ---- raw field writes and channel switches ---------------------------------------

RetType Lumo::writeDevConfig(std::int64_t board, std::int64_t channel, ChField field, const Value& value) {
    // Refused before anything is converted, written or sent: a board outside
    // the layout would land on another board's IC, a negative channel on an
    // index counted from the end, and text must never reach a line.
    if (board != -1 && (board < 1 || board > layout_.boards))
        return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid board: " + pyfmt::repr(board));
    if (channel < 0) return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid channel: " + pyfmt::repr(channel));
    if (!lineInteger(value)) return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid value: " + pyfmt::repr(value));
    // The trees of these models have a polarisation level that a raw write
    // does not address.
    if (layout_.polarizations > 1)
        return fail(RetCode::ERROR_METHOD_NOT_SUPPORT, "Dual polarity device not support raw config writing");

    const auto [chain, ic, ch] = convertChainICCh(channel, board);
    RetType rf = getRFMode();
    if (!rf.isOk()) return rf;
    if (!rf.data.isEnum()) throw TypeError("the RF mode is no RF mode member: " + pyfmt::repr(rf.data));
    const std::string m = memberName(rf.data);
    const std::string f(enumName(field));
    Value& uiField = checked::key(checked::key(uiConfig_, m), f);
    Value& devField = checked::key(checked::key(devConfig_, m), f);

    std::vector<std::int64_t> chains{chain};
    if (field == ChField::COM_STEP) {
        Value& uiStep = checked::index(checked::index(uiField, chain), ic);
        Value& devStep = checked::index(checked::index(devField, chain), ic);
        // Kept as given: the line carries its integer part.
        uiStep = value;
        devStep = value;
        logger().debug("Set device config['{}']['{}'][{}][{}] = {}", m, f, chain, ic, pyfmt::repr(value));
    } else if (field == ChField::DISABLE && channel == 0) {
        // Every channel of the layout, in copies: a tree that does not fit the
        // layout leaves both trees as they were.
        const Value v(storedInteger(value));
        Value ui = uiField;
        Value dev = devField;
        chains.clear();
        for (std::size_t c = 0; c < layout_.chainIcMap.size(); ++c) {
            const auto ci = static_cast<std::int64_t>(c);
            chains.push_back(ci);
            for (std::int64_t i = 0; i < layout_.chainIcMap[c]; ++i)
                for (std::int64_t k = 0; k < layout_.channelsPerIc; ++k) {
                    checked::index(checked::index(checked::index(ui, ci), i), k) = v;
                    checked::index(checked::index(checked::index(dev, ci), i), k) = v;
                }
        }
        uiField = std::move(ui);
        devField = std::move(dev);
        logger().debug("Set all ui/device config['{}']['{}'] = {}", m, f, pyfmt::repr(value));
    } else {
        Value& uiCell = checked::index(checked::index(checked::index(uiField, chain), ic), ch);
        Value& devCell = checked::index(checked::index(checked::index(devField, chain), ic), ch);
        uiCell = Value(storedInteger(value));
        devCell = Value(storedInteger(value));
        logger().debug("Set ui/device config['{}']['{}'][{}][{}][{}] = {}", m, f, chain, ic, ch, pyfmt::repr(value));
    }

    // Sent from the mirror, which now holds the value whatever the answer.
    // Switching every channel sends every chain, the first refusal ending it.
    const ICModeResult current = getICRFMode();
    if (!current.ok()) return *current.failure;
    const Value icMode(current.mode);
    for (std::int64_t c : chains) {
        RetType r = setChainConfig(icMode, c);
        if (!r.isOk()) return r;
    }
    return RetType();
}

RetType Lumo::switchChannel(std::int64_t channel, bool disable, std::int64_t board) {
    return writeDevConfig(board, channel, ChField::DISABLE, Value(disable));
}

RetType Lumo::getChannelSwitch(const Value& mode, const Value& polar, std::int64_t chain) const {
    const Value* modeTree = nullptr;
    if (polar.isNone()) {
        if (layout_.polarizations > 1) return fail(RetCode::ERROR_CMD, "Dual polarity device must assign polarity");
        modeTree = &checked::key(devConfig_, memberOf<RFMode>(mode));
    } else {
        const std::string cell = memberOf<CellRFMode>(mode);
        modeTree = &checked::key(checked::key(devConfig_, cell), memberOf<POLARIZATION>(polar));
    }
    // Chains count from 1: a number below names none (never one from the end).
    if (chain < 1) checked::indexError();
    return RetType::ok(checked::index(checked::key(*modeTree, "DISABLE"), chain - 1));
}

RetType Lumo::setChannelPhaseStep(std::int64_t channel, std::int64_t phaseStep, std::int64_t board) {
    return writeDevConfig(board, channel, ChField::PHASE, Value(phaseStep));
}

RetType Lumo::setChannelGainStep(std::int64_t channel, std::int64_t gainStep, std::int64_t board) {
    return writeDevConfig(board, channel, ChField::GAIN, Value(gainStep));
}

RetType Lumo::setComGainStep(std::int64_t gainStep, std::int64_t board) {
    // The common step belongs to an IC: the board's first channel addresses
    // that board's (first) IC, where channel 0 would reach the IC before it.
    return writeDevConfig(board, 1, ChField::COM_STEP, Value(gainStep));
}

}  // namespace orvanta::lumo
