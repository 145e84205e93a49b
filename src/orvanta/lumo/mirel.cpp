// Mirel: one RF board with one IC of four channels on one chain. A band
// accepts the kit files of the Pellin of its band.
#include "orvanta/lumo/models.hpp"

namespace orvanta::lumo {

void Mirel::onConstructed() {
    Lumo::onConstructed();
    shapeModel(*this, "DevMirel", {.boards = 1, .icsPerBoard = 1, .channelsPerIc = 4, .chainIcMap = {1}});
}

void Mirel28A::onConstructed() {
    Mirel::onConstructed();
    shapeBand(*this, {std::nullopt,
                      {8, 6, 2, 11},
                      {VYXDevType::DEV_PELLIN_28A, VYXDevType::DEV_MIREL_28A, VYXDevType::DEV_MIREL_28A_KQ}});
}

void Mirel26A::onConstructed() {
    Mirel::onConstructed();
    shapeBand(*this, {26, {8, 6, 2, 11}, {VYXDevType::DEV_PELLIN_26A}});
}

void Mirel39A::onConstructed() {
    Mirel::onConstructed();
    shapeBand(*this, {39, {9, 20, 6, 23}, {VYXDevType::DEV_PELLIN_39A}});
}

}  // namespace orvanta::lumo
