// Chain command lines: the line(s) of one chain, built from the
// configuration trees or from converted steps, all of them before the
// first is sent; and the answers that take or refuse them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/lumo/chain_text.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

using host::memberName;

namespace {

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
    // The comma and the digits in one append: a sync writes every channel's
    // three steps this way.
    char buf[1 + pyfmt::kIntChars];
    buf[0] = ',';
    line.append(buf, pyfmt::writeInt(buf + 1, n));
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

RetType Lumo::setChainConfig(const Value& mode, std::int64_t chainIdx, std::int64_t beamId, const Value& configList) {
    if (utils::fromLib()) utils::setFuncNameLiteral("SetChainConfig");
    if (!mode.isEnum()) throw TypeError("mode must be an RF mode member, not " + mode.typeName());
    if (!configList.isList()) throw TypeError("config_list must be a list, not " + configList.typeName());
    if (auto refused = beamIdRefused(beamId)) return std::move(*refused);
    const std::string modeName = memberName(mode);
    chainIcCount(layout_, chainIdx);
    // The mirror is read in place; only the current configuration falls back on it.
    const Value* mirror[1] = {nullptr};
    std::vector<const Value*> given;
    std::span<const Value* const> trees;
    if (beamId == 0 && configList.asList().empty()) {
        if (logger().enabled(log::DEBUG))
            logger().debug("[{}] Take dev_config", utils::getFuncName(std::string_view("_setChainConfig")));
        mirror[0] = &checked::key(devConfig_, modeName);
        trees = mirror;
    } else {
        given.reserve(configList.asList().size());
        for (const Value& t : configList.asList()) given.push_back(&t);
        trees = given;
    }
    auto planned = planChainLines(mode, chainIdx, beamId, trees);
    if (auto* refused = std::get_if<RetType>(&planned)) return std::move(*refused);
    return sendChainLines(std::get<PlannedChain>(planned));
}

std::variant<PlannedChain, RetType> Lumo::planChainLines(const Value& mode, std::int64_t chainIdx, std::int64_t beamId,
                                                         std::span<const Value* const> trees) {
    if (utils::fromLib()) utils::setFuncNameLiteral("SetChainConfig");
    if (auto refused = beamIdRefused(beamId)) return std::move(*refused);
    const std::int64_t modeValue = mode.asEnumValue().value;
    const std::int64_t icCount = chainIcCount(layout_, chainIdx);
    PlannedChain planned;
    planned.modeName = memberName(mode);
    planned.beamId = beamId;
    planned.chain = chainIdx;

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
    static constexpr LineKind dual[] = {{kDualLinePrefix, kDualFields}};
    static constexpr LineKind single[] = {{"MODULE_CTRL_ ", kModuleFields}};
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
    const std::int64_t P = layout_.polarizations;

    // Every line is built before the first is sent: a tree that lacks an
    // entry, or holds a value that is no number, sends nothing at all. Each
    // map's entries are found in one pass where the walk first steps into
    // it; a missing one is refused where the walk reaches it, as a look-up
    // by name there would.
    planned.lines.reserve(kinds.size());
    for (const LineKind& kind : kinds) {
        std::string_view fieldNames[kMostLineFields];
        const std::size_t F = kind.fields.size();
        if (F > std::size(fieldNames)) checked::indexError();
        for (std::size_t n = 0; n < F; ++n) fieldNames[n] = fieldKey(kind.fields[n]);
        auto put = [&](std::string& line, std::int64_t ic) {
            putTreeNumbers(line, ic, trees, P, kind, std::span<const std::string_view>(fieldNames, F), chainIdx);
        };
        try {
            planned.lines.push_back(chainLine(kind, header, icCount, layout_.icOrder, put));
        } catch (const RefusedValue& r) {
            return fail(RetCode::ERROR_INVALID_PARAMETER,
                        "[" + tag() + "] " + kind.prefix + "value must be an integer, not " + pyfmt::repr(r.value));
        }
        planned.prefixes.push_back(kind.prefix);
        if (logger().enabled(log::DEBUG)) logger().debug("[{}] SCPI cmd: {}", tag(), planned.lines.back());
    }
    return planned;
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

RetType Lumo::sendChainLines(PlannedChain& chain) {
    std::vector<std::string>& lines = chain.lines;
    if (lines.empty() || chain.prefixes.size() != lines.size()) checked::indexError();
    // A current configuration's one line goes out as any such line does.
    if (chain.beamId == 0) return sendChainLine(chain.modeName, chain.prefixes.back(), std::move(lines.back()));
    // Every answer counts: the first line refused ends the chain and is the
    // one reported.
    auto refused = [&](const RetType& r, const char* prefix) -> std::optional<RetType> {
        if (chainLineTaken(r)) return std::nullopt;
        return chainLineRefused(r, prefix, chain.modeName);
    };
    // The last beam group's lines end with the unflagged send, which hands a
    // web connection its queued lines: its last line is sent twice.
    const bool lastGroup = chain.beamId == layout_.beamStorageLimit - 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line not sent again is handed over, not copied.
        const bool again = lastGroup && i + 1 == lines.size();
        RetType r = sendText(again ? std::string(lines[i]) : std::move(lines[i]), RspType::RSP_INT, 0.0);
        if (auto e = refused(r, chain.prefixes[i])) return std::move(*e);
    }
    if (lastGroup) {
        // Its last use: the line is handed over, not copied.
        RetType r = sendText(std::move(lines.back()), RspType::RSP_INT);
        if (auto e = refused(r, chain.prefixes.back())) return std::move(*e);
    }
    return RetType();
}

RetType Lumo::chainFailed(std::int64_t chain, RetType refusal) const {
    logger().error("{}: chain_{} failed", utils::getFuncName(std::string_view("_setDeviceControl")), chain);
    return refusal;
}

std::optional<RetType> Lumo::beamIdRefused(std::int64_t beamId) const {
    if (beamId < 0) return fail(RetCode::ERROR_INVALID_PARAMETER, "Invalid beam id: " + pyfmt::repr(beamId));
    return std::nullopt;
}

std::variant<PlannedChain, RetType> Lumo::storeChainLines(ICMode mode, std::int64_t chainIdx, std::int64_t beamId,
                                                          std::size_t configs, const std::vector<ChannelSteps>& steps,
                                                          const std::vector<std::int64_t>& coms) {
    if (utils::fromLib()) utils::setFuncName("SetChainConfig");
    if (auto refused = beamIdRefused(beamId)) return std::move(*refused);
    const std::string modeName(enumName(mode));
    const std::int64_t icCount = chainIcCount(layout_, chainIdx);
    const std::string header = beamStoreHeader(layout_, static_cast<std::int64_t>(mode), chainIdx, beamId);
    const std::string tag = utils::getFuncName(std::string_view("_setChainConfig"));
    const auto C = static_cast<std::size_t>(layout_.channelsPerIc);
    const auto N = static_cast<std::size_t>(icCount);
    // The steps hold N ICs of C channels per configuration: an order entry
    // outside the chain would read another chain's steps or none.
    if (icCount < 0 || steps.size() < configs * N * C || coms.size() < configs * N) checked::indexError();
    PlannedChain planned;
    planned.modeName = modeName;
    planned.beamId = beamId;
    planned.chain = chainIdx;
    planned.lines.reserve(std::size(kBeamStoreKinds));
    planned.prefixes.reserve(std::size(kBeamStoreKinds));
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
        planned.lines.push_back(chainLine(kind, header, icCount, layout_.icOrder, put));
        planned.prefixes.push_back(kind.prefix);
        logger().debug("[{}] SCPI cmd: {}", tag, planned.lines.back());
    }
    return planned;
}

}  // namespace orvanta::lumo
