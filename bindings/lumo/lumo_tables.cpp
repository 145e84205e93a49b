// Lumo: table loading, the kit choice, and the table-store operations the
// device publishes under their own names.
#include <nanobind/stl/string.h>

#include <vector>

#include "common/args.hpp"
#include "common/signature.hpp"
#include "lumo/lumo_binding.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

namespace {

struct Forwarded {
    const char* attr;    // the device attribute that holds the store
    const char* store;   // the store's class in VYXTableManager
    const char* name;    // the operation
    const char* params;  // its parameter list, as the store declares it
};

// The store operations a Lumo answers as its own, in the order they are published.
constexpr Forwarded kForwarded[] = {
    {"_cali_mgt", "CalibrationTableManager", "getFrequencyList", "(self, force_refresh=False)"},
    {"_cali_mgt", "CalibrationTableManager", "checkCaliTableLocation", "(self)"},
    {"_cali_mgt", "CalibrationTableManager", "queryCaliTableVer", "(self)"},
    {"_cali_mgt", "CalibrationTableManager", "getDR", "(self, rf_mode=None)"},
    {"_cali_mgt", "CalibrationTableManager", "getCOMDR", "(self)"},
    {"_cali_mgt", "CalibrationTableManager", "getELEDR", "(self)"},
    {"_aakit_mgt", "AAKitTableManager", "getAAKitList", "(self, force_refresh=False, callback=None)"},
    {"_aakit_mgt", "AAKitTableManager", "getAAKitInfo", "(self, kitName=None, local=False)"},
    {"_aakit_mgt", "AAKitTableManager", "setAAKitInfo",
     "(self, kitName, spacing, steeringH, steeringV, offsetTx, offsetRx, custom=1, callback=None, dev_type=None, "
     "newKitName=None)"},
    {"_aakit_mgt", "AAKitTableManager", "deleteAAKitInfo", "(self, kitName, callback=None, check=True)"},
    {"_aakit_mgt", "AAKitTableManager", "saveAAKitFile", "(self, kitName=None, callback=None, check=True, context=None)"},
    {"_beam_mgt", "BeamPatternTableManager", "getBeamIdStorage", "(self)"},
    {"_beam_mgt", "BeamPatternTableManager", "getBeamPattern", "(self, mode, beamId)"},
    {"_beam_mgt", "BeamPatternTableManager", "setBeamPattern",
     "(self, mode, beamId, beamType, config=None, description=None, save=True)"},
};

// Reads the store at every call, so a store loaded later serves the next
// call; a missing store raises an error naming the operation. The store's
// own binding lets go of the interpreter while it works.
nb::object forward(nb::handle self, const Forwarded& f, nb::args args, nb::kwargs kwargs) {
    Lumo& d = nb::cast<Lumo&>(self);
    if (auto refused = onDevice(d, [&] { return d.denyWhenCustomCalibration(f.name); })) return nb::cast(*refused);
    return nb::getattr(self, f.attr).attr(f.name)(*args, **kwargs);
}

}  // namespace

void bindLumoTables(LumoClass& cls, nb::module_& m) {
    cls.def("_loadCalibrationTable", opWith<Truth>(&Lumo::loadCalibrationTable), "forceLoad"_a = Truth{false})
        .def("_loadAAKitTable", opWith<Truth>(&Lumo::loadAAKitTable), "preLoad"_a = Truth{false})
        .def("selectAAKit", op(&Lumo::selectAAKit), "kitName"_a,
             "Selects the antenna kit the beams are computed with: one that getAAKitList names (list the kits once "
             "first on a fresh store).")
        // Bound so that a model's Python hook is found; the base's raises.
        .def("_constructDefaultAAKit", op(&Lumo::constructDefaultAAKit));

    nb::module_ tables = nb::module_::import_("orvanta.vyxdev.VYXTableManager");
    nb::list rows;
    std::string_view lastAttr;
    nb::list names;
    std::vector<SignatureRow> signatures;
    for (const Forwarded& f : kForwarded) {
        cls.def(f.name, [&f](nb::handle self, nb::args args, nb::kwargs kwargs) { return forward(self, f, args, kwargs); });
        signatures.push_back({f.name, f.params});
    }
    withSignatures(cls, signatures, m);
    for (const Forwarded& f : kForwarded) {
        nb::object store = tables.attr(f.store);
        cls.attr(f.name).attr("__doc__") = store.attr(f.name).attr("__doc__");
        // proxy_methods: (attribute, store class, [operations]) per store.
        if (lastAttr != f.attr) {
            names = nb::list();
            rows.append(nb::make_tuple(f.attr, store, names));
            lastAttr = f.attr;
        }
        names.append(f.name);
    }
    m.attr("proxy_methods") = rows;
}

}  // namespace orvanta::py::lumo
