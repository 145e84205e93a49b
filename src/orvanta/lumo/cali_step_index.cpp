#include "orvanta/lumo/cali_step_index.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/config_tree.hpp"

namespace orvanta::lumo::engine {

using config_tree::field;
using LockedTable = tables::CalibrationTableManager::LockedTable;

namespace {

// One entry a board asks for. A step level of the file is searched by the
// key's numbers: every IC of every beam a sync converts asks for a few
// entries, and the key as text is written only where it is needed (a miss,
// or a level or gain the numbers do not serve).
struct Wanted {
    std::int64_t channel;
    std::size_t at;
    std::optional<std::int64_t> tenths;
};

// The entry keys as text, written into one buffer each time.
class KeyText {
public:
    KeyText(const double* gains, const std::int64_t* phases) : gains_(gains), phases_(phases) {}
    std::string_view operator()(const Wanted& w) {
        char chText[24];
        const char* chEnd = std::to_chars(chText, chText + sizeof chText, w.channel).ptr;
        return tables::caliDataKey(buf_, sizeof buf_, spill_, std::string_view(chText, chEnd), gains_[w.at],
                                   phases_[w.at]);
    }

private:
    const double* gains_;
    const std::int64_t* phases_;
    char buf_[64];
    std::string spill_;
};

// The entry `key` of a level that is not of the file's step data, read as
// getComData would read it: only an entry of four numbers serves. The entry
// as the table holds it goes to `shown` when asked for.
StepEntry entryOfTree(const LockedTable& table, const Value& level, std::string_view key, Value* shown) {
    Value v;
    if (!table.findEntry(level, key, v)) return {};
    if (shown) *shown = v;
    const auto step = [](const Value& x) { return x.isInt() || x.isBool(); };
    const auto& l = v.isList() ? v.asList() : Value::List{};
    if (l.size() < 4 || !step(l[0]) || !step(l[1]) || !l[2].isNumber() || !l[3].isNumber())
        throw TypeError("a calibration entry must hold four numbers");
    const auto integer = [](const Value& x) { return x.isBool() ? std::int64_t{x.asBool()} : x.asInt(); };
    return StepEntry{true, integer(l[0]), integer(l[1]), l[2].asDouble(), l[3].asDouble()};
}

// At DEBUG, the lines the store's getComData writes for each IC, made from
// what the look-up reads: the IC's key before its look-ups, what was
// fetched for each of its COM steps once they were all done.
class ComDataLines {
public:
    ComDataLines(const LockedTable& table, const std::string& rfMode, std::int64_t chip, std::int64_t channels,
                 const double* gains, const std::uint8_t* intGains, const std::int64_t* phases)
        : table_(table), rfMode_(rfMode), chip_(chip), channels_(channels), gains_(gains), intGains_(intGains),
          phases_(phases) {
        for (std::int64_t ch = 1; ch <= channels; ++ch) channelList_.push(Value(ch));
    }
    void key(std::int64_t ic, const Value& coms) {
        Value g = Value::list(), p = Value::list();
        for (std::int64_t ch = 0; ch < channels_; ++ch) {
            const auto at = static_cast<std::size_t>(ic * channels_ + ch);
            g.push(shownGain(gains_[at], intGains_[at] != 0));
            p.push(Value(phases_[at]));
        }
        table_.logger().debug("[ComData] key: {}, {}/{}/{} gain/phase: {}/{} with com list: {}", rfMode_, ic, chip_,
                              pyfmt::str(channelList_), pyfmt::str(g), pyfmt::str(p), pyfmt::str(coms));
        fetched_ = Value::map();
    }
    // The place of the next entry of the COM step being looked up, which
    // stays none when the entry is missing.
    Value* entry() { return &entries_.emplace_back(); }
    void comDone(std::string_view com) {
        fetched_.set(Value(std::string(com)), Value(std::exchange(entries_, {})));
    }
    void icDone(std::int64_t ic) {
        table_.logger().debug("[ComData] Fetched from BOARD_{}: {}", ic + 1, pyfmt::str(fetched_));
    }

private:
    const LockedTable& table_;
    const std::string& rfMode_;
    std::int64_t chip_, channels_;
    const double* gains_;
    const std::uint8_t* intGains_;
    const std::int64_t* phases_;
    Value channelList_ = Value::list();
    Value fetched_ = Value::map();
    Value::List entries_;
};

}  // namespace

Value shownGain(double gain, bool integral) {
    // An integer this far out has no calibrated window, so never reaches a
    // look-up; the bound keeps the conversion back defined.
    constexpr double kIntegers = 9.2e18;
    if (integral && std::fabs(gain) < kIntegers) return Value(static_cast<std::int64_t>(gain));
    return Value(gain);
}

namespace {

const Value::List& listArg(const Value& v) {
    if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not iterable");
    return v.asList();
}

}  // namespace

bool CaliStepIndex::serves(tables::CalibrationTableManager& store) {
    bool serves = false;
    store.withLockedTable([&](const LockedTable& table) {
        serves = table.compactSteps();
    });
    return serves;
}

CaliStepIndex::BoardSteps& CaliStepIndex::boardSteps(const LockedTable& table, std::int64_t board,
                                                     const std::string& mode, const std::string& chipName) {
    const auto same = [&](const BoardSteps& b) { return b.board == board && b.mode == mode; };
    auto known = std::find_if(boards_.begin(), boards_.end(), same);
    if (known != boards_.end() && known->chipName == chipName) return *known;
    const Value& chipLevel = field(field(field(table.tree(), "BOARD_" + pyfmt::repr(board)), mode), chipName);
    // Made only once the look-up found the board.
    BoardSteps& b = known != boards_.end() ? *known : boards_.emplace_back();
    b.board = board;
    b.mode = mode;
    b.chipName = chipName;
    b.chipLevel = &chipLevel;
    b.coms.clear();
    return b;
}

const CaliStepIndex::BoardSteps::Com& CaliStepIndex::comOf(const LockedTable& table, BoardSteps& board,
                                                           const std::string& name) {
    const auto same = [&](const BoardSteps::Com& c) { return c.name == name; };
    auto found = std::find_if(board.coms.begin(), board.coms.end(), same);
    if (found != board.coms.end()) return *found;
    const Value& level = field(*board.chipLevel, name);
    return board.coms.emplace_back(BoardSteps::Com{name, &level, table.steps(level)});
}

void CaliStepIndex::comEntries(tables::CalibrationTableManager& store, const std::string& rfMode,
                               std::int64_t boards, std::int64_t chip, std::int64_t channels, const double* gains,
                               const std::uint8_t* intGains, const std::int64_t* phases,
                               const std::vector<Value>& comList, ComEntries& out) {
    store.withLockedTable([&](const LockedTable& table) {
        out.boardEnd.clear();
        out.candidates.clear();
        out.entries.clear();
        if (generation_ != table.generation()) {
            boards_.clear();
            generation_ = table.generation();
        }
        try {
            const std::string chipName = "DATA_CHIP_" + pyfmt::repr(chip);
            // Room for a board's entries and a few candidates a board at
            // once: a sync asks this for every configuration it converts.
            constexpr std::int64_t kMostReserved = 1 << 14;
            const auto perBoard = static_cast<std::size_t>(std::clamp<std::int64_t>(channels, 0, kMostReserved));
            const auto boardCount = static_cast<std::size_t>(std::clamp<std::int64_t>(boards, 0, kMostReserved));
            std::vector<Wanted> wanted;
            wanted.reserve(perBoard);
            out.boardEnd.reserve(boardCount);
            out.candidates.reserve(boardCount * 4);
            out.entries.reserve(std::min<std::size_t>(boardCount * 4 * perBoard, kMostReserved));
            KeyText textKey(gains, phases);
            std::optional<ComDataLines> lines;
            if (table.logger().enabled(log::DEBUG))
                lines.emplace(table, rfMode, chip, channels, gains, intGains, phases);
            for (std::int64_t ic = 0; ic < boards; ++ic) {
                if (static_cast<std::size_t>(ic) >= comList.size()) checked::indexError();
                const Value& coms = comList[static_cast<std::size_t>(ic)];
                if (lines) lines->key(ic, coms);
                wanted.clear();
                if (!listArg(coms).empty()) {
                    for (std::int64_t ch = 1; ch <= channels; ++ch) {
                        const std::size_t at = static_cast<std::size_t>(ic * channels + ch - 1);
                        wanted.push_back(Wanted{ch, at, tables::caliKeyTenths(gains[at])});
                    }
                }
                BoardSteps& known = boardSteps(table, ic + 1, rfMode, chipName);
                const std::size_t boardStart = out.candidates.size();
                for (const Value& com : coms.asList()) {
                    const auto seen = [&](const ComCandidate& c) { return com.isText() && c.name == com.asText(); };
                    if (std::any_of(out.candidates.begin() + static_cast<std::ptrdiff_t>(boardStart),
                                    out.candidates.end(), seen))
                        continue;
                    if (!com.isText())
                        throw TypeError("can only concatenate str (not \"" + com.typeName() + "\") to str");
                    const BoardSteps::Com& found = comOf(table, known, com.asText());
                    const Value& level = *found.level;
                    const tables::CaliStepLevel* steps = found.steps;
                    ComCandidate candidate{com.asText(), out.entries.size(), wanted.size()};
                    for (const Wanted& w : wanted) {
                        if (!level.isMap()) field(level, textKey(w));  // the type error of a level that is no map
                        StepEntry entry;
                        Value* shown = lines ? lines->entry() : nullptr;
                        if (steps) {
                            const std::size_t e =
                                w.tenths ? steps->find(w.channel, *w.tenths, phases[w.at]) : steps->find(textKey(w));
                            if (e != tables::CaliStepLevel::npos) {
                                const tables::CaliStepLevel::Values v = steps->values(e);
                                entry = StepEntry{true, v.gainStep, v.phaseStep, v.gainDiff, v.phaseDiff};
                                if (shown) *shown = steps->value(e);
                            }
                        } else {
                            entry = entryOfTree(table, level, textKey(w), shown);
                        }
                        if (!entry.found)
                            table.logger().error("[{}] Can not find the ComData from key: {}", com.asText(),
                                                 textKey(w));
                        out.entries.push_back(entry);
                    }
                    out.candidates.push_back(candidate);
                    if (lines) lines->comDone(candidate.name);
                }
                out.boardEnd.push_back(out.candidates.size());
                if (lines) lines->icDone(ic);
            }
        } catch (const std::exception& e) {
            table.logger().exception("Exception to fetch ComData", e);
        }
    });
}

}  // namespace orvanta::lumo::engine
