// The module set-up of VYXTableManager: the names it takes from the
// foundation modules, the enumerations its stores share, and the developer
// stubs that stand in for a device's layout and checks. Loading binds names
// only: no logger, file or database is touched.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "common/enums.hpp"
#include "common/signature.hpp"
#include "orvanta/base/enum_registry.hpp"
#include "orvanta/tables/enums.hpp"
#include "tables/registry.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;

namespace {

// Everything that reaches the stores from elsewhere is bound once, here, so
// a missing name fails the import before any store is defined.
void takeForeignNames(nb::module_& m) {
    nb::module_ utils = nb::module_::import_("orvanta.VYXUtils");
    nb::module_ pub = nb::module_::import_("orvanta.VYXPublic");
    m.attr("_Utils") = utils.attr("_Utils");
    m.attr("RetType") = utils.attr("RetType");
    for (const char* name : {"RFMode", "BeamType", "RetCode", "CellRFMode"}) m.attr(name) = pub.attr(name);
    m.attr("POL") = pub.attr("POLARIZATION");
}

// The beam table fields lead with `_version`, the format version as text,
// which a C++ enumeration cannot hold: the Python enumeration is made from
// the C++ table with that member in front.
void bindBeamTableFields(nb::module_& m) {
    const EnumInfo& info = enumInfo<BTField>();
    nb::object enumModule = nb::module_::import_("enum");
    nb::list members;
    members.append(nb::make_tuple("_version", std::string(tables::kBeamTableVersion)));
    for (const auto& member : info.members) members.append(nb::make_tuple(member.name, member.value));
    nb::object type = enumModule.attr("Enum")(info.name, members, "module"_a = info.module, "qualname"_a = info.name);
    // Printed as the other bound enumerations print.
    nb::object text = enumModule.attr("Enum").attr("__str__");
    type.attr("__str__") = text;
    type.attr("__repr__") = text;
    type.attr("__doc__") = "The top-level keys of a beam table file, by member name; _version is the format version.";
    m.attr(info.name) = type;
    registerEnum(info);
}

nb::object okWith(nb::handle data) {
    return nb::module_::import_("orvanta.VYXUtils").attr("RetType")("data"_a = data);
}

void bindEnums(nb::module_& m) {
    takeForeignNames(m);
    py::bindEnum<BTModeFilter>(m, "Which RF modes a beam-table batch covers, as flags: TX, RX, ALL.");
    py::bindEnum<BTSetOption>(m, "What a beam-table batch write does, as flags: VALIDATE, GET, SAVE, REPLACE_ALL.");
    bindBeamTableFields(m);
    py::bindEnum<BTBeamField>(m, "The keys of one beam entry of a beam table, by member name.");
    py::bindEnum<AAKitField>(m, "The fields of an antenna-kit record, by member name, in a kit file's row order.");

    m.def("fake_rf_layout", [] { return nb::make_tuple(4, 1, 4); });
    m.def("fake_check", [](nb::object, nb::object b, nb::object c, nb::object d) {
        return okWith(nb::make_tuple(b, c, d));
    }, "a"_a, "b"_a, "c"_a, "d"_a);
    m.def("fake_ic_check", [](nb::object, nb::object, nb::object c) { return okWith(c); }, "a"_a, "b"_a, "c"_a);
    constexpr py::SignatureRow signatures[] = {
        {"fake_rf_layout", "A stand-in RF layout for stores made without a device: (4, 1, 4)."},
        {"fake_check", "A stand-in beam check that accepts: RetData is (b, c, d)."},
        {"fake_ic_check", "A stand-in IC gain check that accepts: RetData is c."}};
    py::withSignatures(m, "table_stand_ins", signatures, m);
}

const orvanta::py::tables::RegisterBinder reg(orvanta::py::tables::kBindEnums, "enums", bindEnums);

}  // namespace
