// Vornet: the current configuration's chain line of both polarisations, made
// on every channel switch straight from the mirror, at every log level. The
// cell's trees hold numbers in lists of the layout's shape; a mirror that is
// not plainly so (an entry missing, a value that is no number, an index
// outside its list) is handed to the Lumo's planning of the line, which says
// why it refuses. Nothing is sent, logged or changed between the mirror's
// read and that hand-over, so the two make the same line, records and
// result. The records are those of the Lumo's chain line (the mirror taken,
// the line made), written from what this way read and made.
#include <string>
#include <string_view>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/lumo/chain_text.hpp"
#include "orvanta/vornet/tree_names.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::vornet {

namespace {

// The keys a switch's line reads: the polarisations of a mode's tree, and
// the fields of a polarisation's tree in the order the line carries them.
constexpr std::string_view kPolarisations[] = {"HORIZON", "VERTICAL"};
constexpr std::string_view kFields[] = {"DISABLE", "GAIN", "COM_STEP", "PHASE"};

// Each of `keys` in the map `node`, the first entry of each as a look-up by
// name finds it; false unless all are there.
template <std::size_t N>
bool entriesOf(const Value& node, const std::string_view (&keys)[N], const Value* (&found)[N]) {
    if (!node.isMap()) return false;
    lumo::findEach(node, keys, found);
    for (const Value* v : found)
        if (!v) return false;
    return true;
}

// node[i] of a list, or none where the Lumo's walk would refuse.
const Value* itemOf(const Value& node, std::int64_t i) {
    if (!node.isList()) return nullptr;
    const auto& list = node.asList();
    if (i < 0 || i >= static_cast<std::int64_t>(list.size())) return nullptr;
    return &list[static_cast<std::size_t>(i)];
}

}  // namespace

RetType Vornet::sendMirrorLine(ICMode mode, std::int64_t chain) {
    if (utils::fromLib()) utils::setFuncNameLiteral("SetChainConfig");
    // Another layout's line, or a chain the layout lacks (which raises), is
    // the Lumo's alone.
    const auto& chains = chainIcMap();
    if (numPolarization() != 2 || chain < 0 || chain >= static_cast<std::int64_t>(chains.size()))
        return setChainConfig(Value(mode), chain, 0);
    const std::int64_t icCount = chains[static_cast<std::size_t>(chain)];
    const std::string_view modeName = names::icModeName(mode);
    auto tag = [] { return utils::getFuncName(std::string_view("_setChainConfig")); };
    if (logger().enabled(log::DEBUG)) logger().debug("[{}] Take dev_config", tag());
    // Found after the record: a record may reach code that replaces the trees.
    const Value& modeTree = checked::key(devConfig(), modeName);
    auto planned = [&] {
        const Value* trees[1] = {&modeTree};
        auto plan = planChainLines(Value(mode), chain, 0, trees);
        if (auto* refused = std::get_if<RetType>(&plan)) return std::move(*refused);
        return sendChainLines(std::get<lumo::PlannedChain>(plan));
    };
    const Value* pols[2] = {};
    if (!entriesOf(modeTree, kPolarisations, pols)) return planned();
    const Value* fields[2][4] = {};
    for (int p = 0; p < 2; ++p)
        if (!entriesOf(*pols[p], kFields, fields[p])) return planned();
    // Each field's entry of the chain, read once for all its ICs.
    const Value* ofChain[2][4];
    for (int p = 0; p < 2; ++p)
        for (int f = 0; f < 4; ++f)
            if (!(ofChain[p][f] = itemOf(*fields[p][f], chain))) return planned();

    std::string line;
    // A cell's line and its ending fit; a longer chain's grows as it goes.
    line.reserve(256);
    line += kDualLinePrefix;
    pyfmt::appendRepr(line, static_cast<std::int64_t>(mode));
    const auto& order = icOrder();
    try {
        lumo::ChainNumbers numbers(line);
        for (std::int64_t pos = 0; pos < icCount; ++pos) {
            if (pos >= static_cast<std::int64_t>(order.size())) return planned();
            const std::int64_t ic = order[static_cast<std::size_t>(pos)];
            for (const auto& polFields : ofChain) {
                for (int f = 0; f < 4; ++f) {
                    const Value* v = itemOf(*polFields[f], ic);
                    if (!v) return planned();
                    // COM_STEP (the third) is one number, the others a number per channel.
                    if (f == 2) {
                        numbers.add(*v);
                    } else {
                        if (!v->isList()) return planned();
                        numbers.addAll(v->asList());
                    }
                }
            }
        }
        numbers.flush();
    } catch (const lumo::RefusedValue&) {
        return planned();
    }
    if (logger().enabled(log::DEBUG)) logger().debug("[{}] SCPI cmd: {}", tag(), line);
    return sendChainLine(modeName, kDualLinePrefix, std::move(line));
}

}  // namespace orvanta::vornet
