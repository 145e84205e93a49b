// The Lumo beamformers and their Pellin, Mirel and Sarn models.
#include "orvanta/device/family.hpp"
#include "orvanta/lumo/models.hpp"

namespace orvanta::lumo {

namespace {

using device::Family;
using device::FamilyRow;
using device::modelClass;
using device::modelFamily;

// DEV_LUMO serves the base class itself: tests and scripts that give a
// layout of their own start from it.
const FamilyRow lumo{Family{"Lumo", "orvanta.vyxdev.DevLumo", {{VYXDevType::DEV_LUMO, "Lumo"}}, DevInterface::LAN,
                            /*dfuCapable=*/true, device::factoryOf<Lumo>()}};
// Each model class is registered under its device type number and class name. The bare DEV_PELLIN
// type gets the family's base model.
const FamilyRow pellin{modelFamily("Pellin", "orvanta.vyxdev.DevPellin",
                                   {modelClass<Pellin28A>(VYXDevType::DEV_PELLIN_28A, "Pellin28A"),
                                    modelClass<Pellin26A>(VYXDevType::DEV_PELLIN_26A, "Pellin26A"),
                                    modelClass<Pellin39A>(VYXDevType::DEV_PELLIN_39A, "Pellin39A"),
                                    modelClass<Pellin>(VYXDevType::DEV_PELLIN, "Pellin")})};
// Both DEV_MIREL_28A and DEV_MIREL_28A_KQ build the same Mirel28A class under one name, so the two
// types behave alike.
const FamilyRow mirel{modelFamily("Mirel", "orvanta.vyxdev.DevMirel",
                                  {modelClass<Mirel28A>(VYXDevType::DEV_MIREL_28A, "Mirel28A"),
                                   modelClass<Mirel28A>(VYXDevType::DEV_MIREL_28A_KQ, "Mirel28A"),
                                   modelClass<Mirel26A>(VYXDevType::DEV_MIREL_26A, "Mirel26A"),
                                   modelClass<Mirel39A>(VYXDevType::DEV_MIREL_39A, "Mirel39A"),
                                   modelClass<Mirel>(VYXDevType::DEV_MIREL, "Mirel")})};
// As with Mirel, the 28A and 28A_KQ type numbers share Sarn28A, and DEV_SARN falls back to the
// plain Sarn model.
const FamilyRow sarn{modelFamily("Sarn", "orvanta.vyxdev.DevSarn",
                                 {modelClass<Sarn28A>(VYXDevType::DEV_SARN_28A, "Sarn28A"),
                                  modelClass<Sarn28A>(VYXDevType::DEV_SARN_28A_KQ, "Sarn28A"),
                                  modelClass<Sarn26A>(VYXDevType::DEV_SARN_26A, "Sarn26A"),
                                  modelClass<Sarn39A>(VYXDevType::DEV_SARN_39A, "Sarn39A"),
                                  modelClass<Sarn>(VYXDevType::DEV_SARN, "Sarn")})};

}  // namespace

}  // namespace orvanta::lumo
