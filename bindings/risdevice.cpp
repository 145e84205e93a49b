// orvanta.vyxdev.risdevice: the RIS controller and its RD-tool variant, with
// the pattern generator under the name the controller's code knows it by.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/creation_args.hpp"
#include "common/module.hpp"
#include "orvanta/ris/rdtool.hpp"
#include "ris/ris_binding.hpp"

namespace nb = nanobind;
using namespace orvanta;
namespace pr = orvanta::py::ris;
using orvanta::ris::RISController;
using orvanta::ris::RISRdtool;
using PyRISRdtool = py::device::PyDevice<RISRdtool>;

// Module initialisation for orvanta.vyxdev.risdevice runs once, on first import.
NB_MODULE(risdevice, m) {
    // The shared module setup runs before any import or class below.
    py::setUpModule();
    m.doc() = "The RIS controller: its modules, patterns set directly or computed from angles, pattern memory, "
              "network settings and find-me.";
    // A failed import of any of these three modules raises, and the import of risdevice fails with
    // it.
    nb::module_ utils = nb::module_::import_("orvanta.VYXUtils");
    nb::module_ pub = nb::module_::import_("orvanta.VYXPublic");
    nb::module_ device = nb::module_::import_("orvanta.vyxdev.device");

    // These attributes are the same objects as in orvanta.VYXUtils, so identity checks across the
    // modules hold.
    for (const char* n : {"RetType", "VER"}) m.attr(n) = utils.attr(n);
    // The underscored _RspType is exposed here under the public name RspType.
    m.attr("RspType") = utils.attr("_RspType");
    for (const char* n : {"RetCode", "IPMode", "RIS_Dir", "RIS_ModuleConfig"}) m.attr(n) = pub.attr(n);
    m.attr("Device") = device.attr("Device");
    m.attr("ris_cal") = nb::module_::import_("orvanta.ptngen");
    m.attr("MAX_MEMORY_PATTERNS_INDEX") = ris::MAX_MEMORY_PATTERNS_INDEX;

    // dynamic_attr lets instances take arbitrary attributes.
    pr::RisClass cls(m, "RISController", nb::dynamic_attr(), "The RIS controller and its modules.");
    cls.def("__init__",
            [](nb::pointer_and_handle<RISController> v, std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<Object> connection) {
                // The controller is built in place in the Python instance's storage.
                py::device::constructDevice<RISController, pr::PyRISController>(
                    v, std::move(sn), std::move(address), devtype, py::device::connectionArg(connection));
            },
            ORVANTA_CREATION_ARGS)
        .def("__setstate__", [](nb::pointer_and_handle<RISController> v, nb::dict state) {
            // Unpickling rebuilds the controller from the saved dict.
            py::device::restoreDevice<RISController, pr::PyRISController>(v, state);
        });
    // The operations are added in four groups (core, patterns, memory, settings) before RISRdtool
    // is made, so the subclass below inherits all of them.
    pr::bindRisCore(cls);
    pr::bindRisPatterns(cls);
    pr::bindRisMemory(cls);
    pr::bindRisSettings(cls);

    // Its replaced operations are the controller's bound ones, reaching the
    // RD tool's own through the core.
    nb::class_<RISRdtool, RISController, PyRISRdtool> rd(m, "RISRdtool", nb::dynamic_attr(),
                                                           "The RIS controller of the RD tool.");
    // RISRdtool derives from RISController here, and PyDevice<RISRdtool> is its alias type. It
    // gets its own constructor and __setstate__ that build a RISRdtool.
    rd.def("__init__",
           [](nb::pointer_and_handle<RISRdtool> v, std::string sn, std::string address, std::int64_t devtype,
              std::shared_ptr<Object> connection) {
               py::device::constructDevice<RISRdtool, PyRISRdtool>(v, std::move(sn), std::move(address), devtype,
                                                                   py::device::connectionArg(connection));
           },
           ORVANTA_CREATION_ARGS)
        .def("__setstate__", [](nb::pointer_and_handle<RISRdtool> v, nb::dict state) {
            py::device::restoreDevice<RISRdtool, PyRISRdtool>(v, state);
        });
}
