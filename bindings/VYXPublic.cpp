// orvanta.VYXPublic: the public enumerations and records.
#include <nanobind/nanobind.h>

#include "common/enums.hpp"
#include "common/module.hpp"
#include "orvanta/public/enums.hpp"

namespace nb = nanobind;
using namespace orvanta;

namespace {

constexpr const char* kModule = "orvanta.VYXPublic";

// The records are the host's own record kinds, so that they unpack, compare
// and save like any other: angle pairs and an IC's settings are named
// tuples (built by position or field name; an unknown or missing field is a
// type error), the per-direction configuration a data class whose
// directions default to empty maps, and the RIS inputs typed maps.
void bindRecords(nb::module_& m) {
    nb::object namedtuple = nb::module_::import_("collections").attr("namedtuple");
    auto record = [&](const char* name, std::initializer_list<const char*> fields) {
        nb::list names;
        for (const char* f : fields) names.append(f);
        m.attr(name) = namedtuple(name, names, nb::arg("module") = kModule);
    };
    record("AzElAngle", {"azimuth", "elevation"});
    record("ThetaPhiAngle", {"theta", "phi"});
    record("BFICICConfig", {"enable", "com_gain_db", "ele_gain_db", "phase_deg"});

    nb::object builtins = nb::module_::import_("builtins");
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    // One field object per field: the data class takes them over.
    auto emptyMap = [&] { return dataclasses.attr("field")(nb::arg("default_factory") = builtins.attr("dict")); };
    nb::list fields;
    fields.append(nb::make_tuple("tx", builtins.attr("dict"), emptyMap()));
    fields.append(nb::make_tuple("rx", builtins.attr("dict"), emptyMap()));
    nb::object bfic = dataclasses.attr("make_dataclass")("BFICConfig", fields);
    bfic.attr("__module__") = kModule;
    m.attr("BFICConfig") = bfic;

    nb::object typedDict = nb::module_::import_("typing").attr("TypedDict");
    nb::dict dirFields;
    dirFields["angle"] = builtins.attr("tuple");
    dirFields["distance"] = builtins.attr("float");
    nb::object risDir = typedDict("RIS_Dir", dirFields);
    risDir.attr("__module__") = kModule;
    m.attr("RIS_Dir") = risDir;
    nb::dict moduleFields;
    moduleFields["module"] = nb::module_::import_("typing").attr("Any");
    moduleFields["central_freq_mhz"] = builtins.attr("float");
    moduleFields["module_rotate"] = builtins.attr("dict");
    moduleFields["module_mn"] = builtins.attr("tuple");
    // "module_rotate" and "module_mn" may be absent.
    nb::object risModule = typedDict("RIS_ModuleConfig", moduleFields, nb::arg("total") = false);
    risModule.attr("__module__") = kModule;
    m.attr("RIS_ModuleConfig") = risModule;
}

}  // namespace

NB_MODULE(VYXPublic, m) {
    py::setUpModule();

    py::bindEnum<RetCode>(m);
    py::bindEnum<DevInterface>(m);
    py::bindEnum<ScanFilter>(m);
    py::bindEnum<RFMode>(m);
    py::bindEnum<CellRFMode>(m);
    py::bindEnum<BeamType>(m);
    py::bindEnum<POLARIZATION>(m);
    py::bindEnum<POLARIZATION_TYPE>(m);
    py::bindEnum<POLAR_SYNTHESIS>(m);
    py::bindEnum<UD_REF>(m);
    py::bindEnum<UD_PLO>(m);
    py::bindEnum<UDState>(m);
    py::bindEnum<UDFreq>(m);
    py::bindEnum<UD_LO_CONFIG>(m);
    py::bindEnum<UD_SN_TYPE>(m);
    py::bindEnum<VeskState>(m);
    py::bindEnum<VESK_SYS>(m);
    py::bindEnum<IPMode>(m);
    py::bindEnum<DUT_SYSTEM_STATE>(m);
    py::bindEnum<FBSMode>(m);

    bindRecords(m);
}
