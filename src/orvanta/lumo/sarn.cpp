// Sarn: four boards of one IC with four channels each, all on one chain.
// Its chain lines carry board 4's block first.
#include "orvanta/lumo/models.hpp"

namespace orvanta::lumo {

void Sarn::onConstructed() {
    Lumo::onConstructed();
    shapeModel(*this, "DevSarn", {.boards = 4,
                                    .icsPerBoard = 1,
                                    .channelsPerIc = 4,
                                    // Chain lines carry the last board's block first.
                                    .icOrder = {3, 2, 1, 0},
                                    .chainIcMap = {4}});
}

void Sarn26A::onConstructed() {
    Sarn::onConstructed();
    shapeBand(*this, {26, {8, 6, 2, 11}, {}});
}

void Sarn28A::onConstructed() {
    Sarn::onConstructed();
    shapeBand(*this, {std::nullopt, {8, 6, 2, 11}, {VYXDevType::DEV_SARN_28A, VYXDevType::DEV_SARN_28A_KQ}});
}

void Sarn39A::onConstructed() {
    Sarn::onConstructed();
    shapeBand(*this, {39, {9, 20, 6, 23}, {}});
}

}  // namespace orvanta::lumo
