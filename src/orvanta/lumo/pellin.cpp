// Pellin: one bare RF board with one IC of four channels on one chain. Its
// own operation sets a board's temperature compensation by hand; a
// frequency change does not reload its beam table.
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/models.hpp"

namespace orvanta::lumo {

const std::vector<std::string>& pellinDisabledMethods() {
    static const std::vector<std::string> none;
    return none;
}

void Pellin::onConstructed() {
    Lumo::onConstructed();
    shapeModel(*this, "DevPellin", {.boards = 1, .icsPerBoard = 1, .channelsPerIc = 4, .chainIcMap = {1}});
    setLoadBeamTable(false);
}

void Pellin28A::onConstructed() {
    Pellin::onConstructed();
    shapeBand(*this, {std::nullopt, {8, 6, 2, 11}, {VYXDevType::DEV_MIREL_28A, VYXDevType::DEV_MIREL_28A_KQ}});
}

void Pellin26A::onConstructed() {
    Pellin::onConstructed();
    shapeBand(*this, {26, {8, 6, 2, 11}, {VYXDevType::DEV_MIREL_26A}});
}

void Pellin39A::onConstructed() {
    Pellin::onConstructed();
    shapeBand(*this, {39, {9, 20, 6, 23}, {VYXDevType::DEV_MIREL_39A}});
}

RetType Pellin::setTCConfig(const Value& config, std::int64_t board) {
    const std::size_t fields = enumInfo<TCField>().members.size();
    // The values go into a device line as decimal numbers: anything else
    // would corrupt the line, so it is refused before anything is kept.
    bool wellFormed = config.isList() && config.asList().size() == fields;
    for (std::size_t f = 0; wellFormed && f < fields; ++f) {
        const Value& v = config.asList()[f];
        wellFormed = v.isInt() || v.isBool();
    }
    if (!wellFormed) return fail(RetCode::ERROR_BF_TC, "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]");
    // A board below 1 would name an IC before the first one.
    if (board < 1) return fail(RetCode::ERROR_BF_TC, "Invalid board: " + pyfmt::str(Value(board)));

    const auto [chain, icIdx] = convertBoard(board);
    Value updated = tcConfig();
    Value* ic = nullptr;
    // A layout of no ICs per board (or fewer) converts a board to a position
    // before the first IC: no entry to write there either.
    if (updated.isList() && chain >= 0 && chain < static_cast<std::int64_t>(updated.asList().size()) &&
        icIdx >= 0 && icIdx < static_cast<std::int64_t>(icOrder().size())) {
        Value& ics = updated.asList()[static_cast<std::size_t>(chain)];
        const std::int64_t at = icOrder()[static_cast<std::size_t>(icIdx)];
        if (ics.isList() && at >= 0 && at < static_cast<std::int64_t>(ics.asList().size()))
            ic = &ics.asList()[static_cast<std::size_t>(at)];
    }
    // Before bring-up there is no configuration to write into.
    if (!ic || !ic->isList() || ic->asList().size() != fields)
        return fail(RetCode::ERROR_BF_TC, "No TC config of board " + pyfmt::str(Value(board)) + ", please init the device first");
    for (std::size_t f = 0; f < fields; ++f) ic->asList()[f] = config.asList()[f];
    setTcConfig(std::move(updated));
    return setTCChainConfig(chain);
}

}  // namespace orvanta::lumo
