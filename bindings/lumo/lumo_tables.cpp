// Lumo: table loading, the kit choice, and the table-store operations the
// device publishes under their own names.
#include <nanobind/stl/string.h>

#include <vector>

#include "common/args.hpp"
#include "common/calling_python.hpp"
#include "common/signature.hpp"
#include "lumo/lumo_binding.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

namespace {

struct Forwarded {
    const char* attr;    // the device attribute that holds the store
    const char* store;   // the store's class in VYXTableManager
    const char* name;    // the operation
};

// The store operations a Lumo answers as its own, in the order they are
// published; their parameter lists, as the stores declare them, are those of
// orvanta._forwarders.lumo_store_ops.
constexpr Forwarded kForwarded[] = {
    {"_cali_mgt", "CalibrationTableManager", "getFrequencyList"},
    {"_cali_mgt", "CalibrationTableManager", "checkCaliTableLocation"},
    {"_cali_mgt", "CalibrationTableManager", "queryCaliTableVer"},
    {"_cali_mgt", "CalibrationTableManager", "getDR"},
    {"_cali_mgt", "CalibrationTableManager", "getCOMDR"},
    {"_cali_mgt", "CalibrationTableManager", "getELEDR"},
    {"_aakit_mgt", "AAKitTableManager", "getAAKitList"},
    {"_aakit_mgt", "AAKitTableManager", "getAAKitInfo"},
    {"_aakit_mgt", "AAKitTableManager", "setAAKitInfo"},
    {"_aakit_mgt", "AAKitTableManager", "deleteAAKitInfo"},
    {"_aakit_mgt", "AAKitTableManager", "saveAAKitFile"},
    {"_beam_mgt", "BeamPatternTableManager", "getBeamIdStorage"},
    {"_beam_mgt", "BeamPatternTableManager", "getBeamPattern"},
    {"_beam_mgt", "BeamPatternTableManager", "setBeamPattern"},
};

// Reads the store at every call, so a store loaded later serves the next
// call; a missing store raises an error naming the operation. The store's
// own binding lets go of the interpreter while it works.
nb::object forward(nb::handle self, const Forwarded& f, nb::args args, nb::kwargs kwargs) {
    Lumo& d = nb::cast<Lumo&>(self);
    if (auto refused = onDevice(d, [&] { return d.denyWhenCustomCalibration(f.name); })) return nb::cast(*refused);
    CallingPython py{CallingPython::ScriptsCall{}};
    nb::object op = py.getAttr(py.getAttr(self, nb::str(f.attr)), nb::str(f.name));
    return py.callWith(op, args, kwargs);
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
        signatures.push_back({f.name});
    }
    withSignatures(cls, "lumo_store_ops", signatures, m);
    for (const Forwarded& f : kForwarded) {
        nb::object store = tables.attr(f.store);
        // The store's docstring without the signature nanobind opens it with:
        // the forwarder's own typed signature is the one help() shows.
        const std::string doc = nb::cast<std::string>(store.attr(f.name).attr("__doc__"));
        const std::size_t body = doc.find("\n\n");
        cls.attr(f.name).attr("__doc__") = body == std::string::npos ? doc : doc.substr(body + 2);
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
