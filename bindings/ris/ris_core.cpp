// The controller's state, its binary block and its module information.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "common/args.hpp"
#include "ris/ris_binding.hpp"

namespace orvanta::py::ris {

using namespace nb::literals;

namespace {

// The caller's map takes the result's entries: the operation changes it in place.
void writeBack(nb::handle target, const Value& v) {
    // The result is converted before the caller's dict is cleared, so a failed conversion leaves
    // the dict as it was.
    nb::object fresh = py::fromValue(v);
    // Clearing and then updating keeps the same dict object. Anyone holding it sees the new
    // entries, and keys absent from the result are dropped.
    PyDict_Clear(target.ptr());
    if (PyDict_Update(target.ptr(), fresh.ptr()) != 0) throw nb::python_error();
}

}  // namespace

// The `_RISController__` names are what Python's name mangling makes of double-underscore
// attributes written inside a class named RISController, so such code reaches these properties.
void bindRisCore(RisClass& cls) {
    cls.def_prop_rw("_hw_ver", py::getter(&RISController::hwVer), py::setter(&RISController::setHwVer))
        .def_prop_rw("_RISController__freq_config", py::getter(&RISController::freqConfig),
                     [](RISController& d, nb::handle v) {
                         // The type is checked before the device is entered, so a non-dict fails
                         // without touching it.
                         Value c = dictArg(v, "_RISController__freq_config");
                         py::onDevice(d, [&] { d.setFreqConfig(std::move(c)); });
                     })
        .def_prop_rw("_RISController__pattern", py::getter(&RISController::patternCache),
                     [](RISController& d, nb::handle v) {
                         Value c = dictArg(v, "_RISController__pattern");
                         py::onDevice(d, [&] { d.setPatternCache(std::move(c)); });
                     })
        .def_prop_ro("_RISController__size", [](const RISController&) { return orvanta::ris::kFieldSize; })
        .def_prop_ro("_RISController__row_bytes", [](const RISController&) { return orvanta::ris::kRowBytes; })
        .def_prop_ro("_RISController__freq_range", [](const RISController&) { return RISController::freqRange(); })
        .def("_RISController__sendCMDBytes",
             [](RISController& d, nb::handle header, nb::handle payload) {
                 // The header is checked before the payload, so when both are wrong the error
                 // names the header. The DeviceCall is held for the whole send.
                 std::string h = py::strictText(header, "header");
                 Value p = listArg(payload, "payload");
                 py::DeviceCall call(d);
                 return d.sendCMDBytes(h, p);
             },
             "header"_a.none(), "payload"_a.none() = nb::list())
        .def("_createDefaultModuleInfo",
             [](RISController& d, nb::handle fMhz, nb::handle include) -> nb::object {
                 Value f = py::toValue(fMhz);
                 // include is read by its truth value, so for example 0 or an empty list means
                 // false.
                 bool packaged = py::truthArg(include);
                 // An empty result becomes None for the caller.
                 std::optional<Value> info = py::onDevice(d, [&] { return d.createDefaultModuleInfo(f, packaged); });
                 return info ? py::fromValue(*info) : nb::none();
             },
             "f_mhz"_a.none() = 28000, "package_include_mod_id"_a.none() = true)
        .def("_updateFreqConfig",
             [](RISController& d, nb::handle modInfo) {
                 Value info = dictArg(modInfo, "mod_info");
                 py::onDevice(d, [&] { d.updateFreqConfig(info); });
                 // info is passed without moving it, so whatever updateFreqConfig leaves in it is
                 // copied into the caller's dict. The method itself returns None.
                 writeBack(modInfo, info);
             },
             "mod_info"_a.none())
        .def("_update_features_config",
             [](RISController& d, nb::handle modInfo) -> nb::object {
                 Value info = dictArg(modInfo, "mod_info");
                 Value out = py::onDevice(d, [&] { return d.updateFeaturesConfig(std::move(info)); });
                 // The caller gets back its own dict object, now holding the operation's result
                 // rather than a new dict.
                 writeBack(modInfo, out);
                 return nb::borrow(modInfo);
             },
             "mod_info"_a.none())
        .def("getRISModuleInfo", py::op(&RISController::getRISModuleInfo),
             "What the controller knows of its modules: RetData maps each module number (as text) to its information.")
        .def("_validateModuleNumber",
             py::opWith<orvanta::ris::ModuleNumber>(&RISController::validateModuleNumber),
             "module_number"_a.none())
        .def("_RISController__getDefaultPattern",
             [](const RISController&, nb::handle size) { return RISController::getDefaultPattern(listArg(size, "size")); },
             "size"_a.none());
}

}  // namespace orvanta::py::ris
