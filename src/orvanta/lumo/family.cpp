// The Lumo beamformers and their Pellin, Mirel and Sarn models.
#include "orvanta/device/family.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

namespace {

constexpr std::string_view kPellin = "orvanta.vyxdev.DevPellin";
constexpr std::string_view kMirel = "orvanta.vyxdev.DevMirel";
constexpr std::string_view kSarn = "orvanta.vyxdev.DevSarn";

using device::Family;
using device::FamilyRow;

// DEV_LUMO serves the base class itself until the models have classes of their own.
const FamilyRow lumo{Family{"Lumo", "orvanta.vyxdev.DevLumo", {{VYXDevType::DEV_LUMO, "Lumo"}}, DevInterface::LAN,
                            /*dfuCapable=*/true, device::factoryOf<Lumo>()}};
const FamilyRow pellin{Family{"Pellin",
                              kPellin,
                              {{VYXDevType::DEV_PELLIN_28A, "Pellin28A"},
                               {VYXDevType::DEV_PELLIN_26A, "Pellin26A"},
                               {VYXDevType::DEV_PELLIN_39A, "Pellin39A"},
                               {VYXDevType::DEV_PELLIN, "Pellin"}}}};
const FamilyRow mirel{Family{"Mirel",
                             kMirel,
                             {{VYXDevType::DEV_MIREL_28A, "Mirel28A"},
                              {VYXDevType::DEV_MIREL_28A_KQ, "Mirel28A"},
                              {VYXDevType::DEV_MIREL_26A, "Mirel26A"},
                              {VYXDevType::DEV_MIREL_39A, "Mirel39A"},
                              {VYXDevType::DEV_MIREL, "Mirel"}}}};
const FamilyRow sarn{Family{"Sarn",
                            kSarn,
                            {{VYXDevType::DEV_SARN_28A, "Sarn28A"},
                             {VYXDevType::DEV_SARN_28A_KQ, "Sarn28A"},
                             {VYXDevType::DEV_SARN_26A, "Sarn26A"},
                             {VYXDevType::DEV_SARN_39A, "Sarn39A"},
                             {VYXDevType::DEV_SARN, "Sarn"}}}};

}  // namespace

}  // namespace orvanta::lumo
