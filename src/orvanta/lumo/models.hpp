// The Lumo models: Pellin, Mirel and Sarn, each with its 26A, 28A and 39A
// band variants. A model fixes the layout and the device's own type, a band
// the operating frequency, the default temperature compensation and the
// further device types whose kit files the device accepts.
//
// Everything they set is a Lumo attribute, set after the Lumo construction
// (the firmware query included) is done: model first, then band. That is why
// the work sits in onConstructed(), which runs after the parent's, rather
// than in the C++ constructors, which would run before it.
//
// One file per model: pellin.cpp, mirel.cpp, sarn.cpp; models.cpp holds what
// they share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

// ---- what the models share (models.cpp) --------------------------------------

struct Band {
    std::optional<std::int64_t> freq;  // GHz; nullopt keeps the Lumo default
    std::array<std::int64_t, 4> tc;    // per IC, in TCField order
    std::vector<VYXDevType> accepted;  // further kit types, in order
};

// The model's share of construction: logs "<module> init", sets the layout
// (whole: the fields a model does not name keep the Lumo's defaults) and
// enters the device's own type. Throws ValueError for a type number that
// names no device type.
void shapeModel(Lumo& d, std::string_view module, Layout layout);
// The band's share: logs "<registry class> init", then sets the frequency,
// the default compensation and the accepted types.
void shapeBand(Lumo& d, const Band& band);

// The answer of an operation switched off on a class.
RetType disabledOperation(std::string_view name, std::string_view className);

// ---- Pellin (pellin.cpp) --------------------------------------------------------

// The operations Pellin switches off: none.
const std::vector<std::string>& pellinDisabledMethods();

class Pellin : public Lumo {
public:
    using Lumo::Lumo;
    std::string typeName() const override { return "Pellin"; }
    void onConstructed() override;

    // Sets the four TC values of one board's IC and sends its chain's line.
    // `config`: a list of four integers in TCField order; `board` from 1.
    RetType setTCConfig(const Value& config, std::int64_t board = 1);
};

class Pellin28A : public Pellin {
public:
    using Pellin::Pellin;
    std::string typeName() const override { return "Pellin28A"; }
    void onConstructed() override;
};

class Pellin26A : public Pellin {
public:
    using Pellin::Pellin;
    std::string typeName() const override { return "Pellin26A"; }
    void onConstructed() override;
};

class Pellin39A : public Pellin {
public:
    using Pellin::Pellin;
    std::string typeName() const override { return "Pellin39A"; }
    void onConstructed() override;
};

// ---- Mirel (mirel.cpp) ------------------------------------------------------------

class Mirel : public Lumo {
public:
    using Lumo::Lumo;
    std::string typeName() const override { return "Mirel"; }
    void onConstructed() override;
};

class Mirel28A : public Mirel {
public:
    using Mirel::Mirel;
    std::string typeName() const override { return "Mirel28A"; }
    void onConstructed() override;
};

class Mirel26A : public Mirel {
public:
    using Mirel::Mirel;
    std::string typeName() const override { return "Mirel26A"; }
    void onConstructed() override;
};

class Mirel39A : public Mirel {
public:
    using Mirel::Mirel;
    std::string typeName() const override { return "Mirel39A"; }
    void onConstructed() override;
};

// ---- Sarn (sarn.cpp) ----------------------------------------------------------------

class Sarn : public Lumo {
public:
    using Lumo::Lumo;
    std::string typeName() const override { return "Sarn"; }
    void onConstructed() override;
};

class Sarn26A : public Sarn {
public:
    using Sarn::Sarn;
    std::string typeName() const override { return "Sarn26A"; }
    void onConstructed() override;
};

class Sarn28A : public Sarn {
public:
    using Sarn::Sarn;
    std::string typeName() const override { return "Sarn28A"; }
    void onConstructed() override;
};

class Sarn39A : public Sarn {
public:
    using Sarn::Sarn;
    std::string typeName() const override { return "Sarn39A"; }
    void onConstructed() override;
};

}  // namespace orvanta::lumo
