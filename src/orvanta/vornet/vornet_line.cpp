// Vornet: the current configuration's chain line of both polarisations, made
// on every channel switch straight from the mirror. The cell's trees hold
// numbers in lists of the layout's shape; a mirror that is not plainly so
// (an entry missing, a value that is no number, an index outside its list)
// is handed to the Lumo's chain line, which says why it refuses. Nothing is
// sent, logged or changed before that hand-over, so the two make the same
// line, records and result.
#include <cstring>

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/vornet/tree_names.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::vornet {

namespace {

using names::is;

// The first entry of each polarisation of a mode's tree, as a look-up by
// name finds it.
bool polarisationsOf(const Value& mode, const Value* (&pols)[2]) {
    if (!mode.isMap()) return false;
    for (const auto& [k, v] : mode.asMap()) {
        if (!k.isText()) continue;
        const std::string& t = k.asText();
        if (!pols[0] && is(t, "HORIZON")) pols[0] = &v;
        else if (!pols[1] && is(t, "VERTICAL")) pols[1] = &v;
        else continue;
        if (pols[0] && pols[1]) return true;
    }
    return false;
}

// The fields of a polarisation's tree in the order the line carries them
// (DISABLE, GAIN, COM_STEP, PHASE), the first entry of each name.
bool fieldsOf(const Value& pol, const Value* (&fields)[4]) {
    if (!pol.isMap()) return false;
    int left = 4;
    for (const auto& [k, v] : pol.asMap()) {
        if (!k.isText()) continue;
        const std::string& t = k.asText();
        // The four names differ in length.
        int at = -1;
        switch (t.size()) {
            case 7: at = is(t, "DISABLE") ? 0 : -1; break;
            case 4: at = is(t, "GAIN") ? 1 : -1; break;
            case 8: at = is(t, "COM_STEP") ? 2 : -1; break;
            case 5: at = is(t, "PHASE") ? 3 : -1; break;
            default: break;
        }
        if (at < 0 || fields[at]) continue;
        fields[at] = &v;
        if (--left == 0) return true;
    }
    return false;
}

// node[i] of a list, or none where the Lumo's walk would refuse.
const Value* itemOf(const Value& node, std::int64_t i) {
    if (!node.isList()) return nullptr;
    const auto& list = node.asList();
    if (i < 0 || i >= static_cast<std::int64_t>(list.size())) return nullptr;
    return &list[static_cast<std::size_t>(i)];
}

// The line made on the stack (its prefix, its header, then each number after
// its comma) and added to the line a piece at a time.
class LineText {
public:
    explicit LineText(std::string& line) : line_(line) {}

    void text(std::string_view t) {
        if (t.size() > sizeof buf_ - used()) flush();
        if (t.size() > sizeof buf_) {
            line_.append(t);
            return;
        }
        std::memcpy(out_, t.data(), t.size());
        out_ += t.size();
    }

    void number(std::int64_t n) {
        if (sizeof buf_ - used() < kRoom) flush();
        out_ = pyfmt::writeInt(out_, n);
    }

    bool add(const Value& v) {
        std::int64_t n = 0;
        if (!integer(v, n)) return false;
        if (sizeof buf_ - used() < kRoom) flush();
        *out_++ = ',';
        out_ = pyfmt::writeInt(out_, n);
        return true;
    }

    // The buffer's place is held in a local between the numbers: a
    // character written through the buffer could otherwise be any member.
    bool addAll(const Value& list) {
        if (!list.isList()) return false;
        char* out = out_;
        for (const Value& v : list.asList()) {
            std::int64_t n = 0;
            if (!integer(v, n)) return false;
            if (static_cast<std::size_t>(buf_ + sizeof buf_ - out) < kRoom) {
                out_ = out;
                flush();
                out = buf_;
            }
            *out++ = ',';
            out = pyfmt::writeInt(out, n);
        }
        out_ = out;
        return true;
    }

    // What is gathered, with room left for the line's ending.
    void finish(std::size_t ending) {
        line_.reserve(line_.size() + used() + ending);
        flush();
    }

private:
    // What a cell's trees hold is read in place; the rest as the Lumo's
    // line converts it.
    static bool integer(const Value& v, std::int64_t& n) {
        if (v.kind() == Value::Kind::Int) {
            n = v.asInt();
            return true;
        }
        const auto converted = lumo::Lumo::lineInteger(v);
        if (converted) n = *converted;
        return converted.has_value();
    }

    std::size_t used() const { return static_cast<std::size_t>(out_ - buf_); }
    void flush() {
        line_.append(buf_, used());
        out_ = buf_;
    }

    static constexpr std::size_t kRoom = 1 + pyfmt::kIntChars;
    std::string& line_;
    char buf_[512];
    char* out_ = buf_;
};

}  // namespace

RetType Vornet::sendMirrorLine(ICMode mode, std::int64_t chain, const Value* modeTree) {
    if (utils::fromLib()) utils::setFuncNameLiteral("SetChainConfig");
    auto general = [&] { return setChainConfig(Value(mode), chain, 0); };
    // Lines that are logged go the general way, which logs them.
    if (numPolarization() != 2 || logger().enabled(log::DEBUG)) return general();
    const auto& chains = chainIcMap();
    if (chain < 0 || chain >= static_cast<std::int64_t>(chains.size())) return general();
    const std::int64_t icCount = chains[static_cast<std::size_t>(chain)];
    const std::string_view modeName = names::icModeName(mode);
    if (!modeTree) modeTree = devConfig().find(modeName);
    const Value* pols[2] = {};
    if (!modeTree || !polarisationsOf(*modeTree, pols)) return general();
    const Value* fields[2][4] = {};
    for (int p = 0; p < 2; ++p)
        if (!fieldsOf(*pols[p], fields[p])) return general();
    // Each field's entry of the chain, read once for all its ICs.
    const Value* ofChain[2][4];
    for (int p = 0; p < 2; ++p)
        for (int f = 0; f < 4; ++f)
            if (!(ofChain[p][f] = itemOf(*fields[p][f], chain))) return general();

    std::string line;
    LineText numbers(line);
    numbers.text(kDualLinePrefix);
    numbers.number(static_cast<std::int64_t>(mode));
    const auto& order = icOrder();
    for (std::int64_t pos = 0; pos < icCount; ++pos) {
        if (pos >= static_cast<std::int64_t>(order.size())) return general();
        const std::int64_t ic = order[static_cast<std::size_t>(pos)];
        for (const auto& polFields : ofChain) {
            for (int f = 0; f < 4; ++f) {
                const Value* v = itemOf(*polFields[f], ic);
                // COM_STEP (the third) is one number, the others a number per channel.
                if (!v || !(f == 2 ? numbers.add(*v) : numbers.addAll(*v))) return general();
            }
        }
    }
    numbers.finish(cmdEnding().size());
    return sendChainLine(modeName, kDualLinePrefix, std::move(line));
}

}  // namespace orvanta::vornet
