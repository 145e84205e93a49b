// orvanta.vyxdev.DevHollin: the Hollin converter box.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/creation_args.hpp"
#include "common/args.hpp"
#include "common/module.hpp"
#include "common/value_caster.hpp"
#include "device/device_binding.hpp"
#include "orvanta/converter/hollin.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::converter::Hollin;
using orvanta::converter::UDConverter;
using orvanta::tables::UDDeltaFreqTableManager;

namespace {
using PyHollin = orvanta::py::device::PyDevice<Hollin>;

// A state item as the caller gave it: a member, or a number converted later.
Value itemArg(nb::handle h) {
    // Checked first because bool is an int subclass in Python, so True would otherwise be taken as
    // item 1.
    if (PyBool_Check(h.ptr())) throw TypeError("item must be a UDState member, not bool");
    // A member, or what enumOrInt accepts as one, is kept as a UDState. Other ints go through
    // numberArg under the label "item".
    if (auto e = py::enumOrInt<UDState>(h)) return Value(*e);
    if (PyLong_Check(h.ptr())) return py::numberArg(h, "item");
    return Value(py::toValue(h));
}
}  // namespace

NB_MODULE(DevHollin, m) {
    py::setUpModule();
    m.doc() = "The Hollin up/down converter box: the converter operations, static IP address and status "
              "items.";
    nb::module_::import_("orvanta.vyxdev.DevUpDown");
    nb::module_::import_("orvanta.vyxdev.VYXTableManager");

    nb::class_<Hollin, UDConverter, PyHollin>(
        m, "Hollin", nb::dynamic_attr(),
        "The Hollin converter box: the converter operations, its static IP address and its status items.")
        .def("__init__",
             [](nb::pointer_and_handle<Hollin> v, std::string sn, std::string address, std::int64_t devtype,
                std::shared_ptr<Object> connection) {
                 // The creation arguments are read by ORVANTA_CREATION_ARGS; the connection goes
                 // through connectionArg first.
                 py::device::constructDevice<Hollin, PyHollin>(v, std::move(sn), std::move(address), devtype,
                                                               py::device::connectionArg(connection));
             },
             ORVANTA_CREATION_ARGS)
        .def("__setstate__", [](nb::pointer_and_handle<Hollin> v, nb::dict state) {
            // Rebuilds a saved Hollin from its pickled state.
            py::device::restoreDevice<Hollin, PyHollin>(v, state);
        })
        .def_prop_rw(
            "_Hollin__state", [](const Hollin& d) { return py::fromValue(py::getter(&Hollin::stateCache)(d)); },
            [](Hollin& d, nb::handle v) {
                // The value is converted and checked while the interpreter is held, so a non-dict
                // raises before the device is used.
                Value m = py::toValue(v);
                if (!m.isMap()) throw TypeError("the state cache must be a dict");
                py::onDevice(d, [&] { d.setStateCache(std::move(m)); });
            })
        .def_prop_rw("_delta_mgt", py::getter(&Hollin::deltaMgt), py::setter(&Hollin::setDeltaMgt), nb::arg("value").none())
        .def("queryStaticIP", py::op(&Hollin::queryStaticIP), "The static IP address: RetData is its text.")
        .def("resetStaticIP",
             [](Hollin& d, nb::handle reboot) {
                 // The flag is read with Python truth before the device lock is taken, so a bad
                 // argument raises first. The other operations below follow the same order.
                 bool r = py::truthArg(reboot);
                 py::DeviceCall call(d);
                 return d.resetStaticIP(r);
             },
             "reboot"_a = false, nb::sig("def resetStaticIP(self, reboot: bool = False) -> orvanta.VYXUtils.RetType"),
             "Resets the static IP address to its default, then reboots the box.")
        .def("getUDState",
             [](Hollin& d, nb::handle item) {
                 // The default, NO_SET, asks for all nine items at once.
                 UDState i = py::enumArg<UDState>(item);
                 py::DeviceCall call(d);
                 return d.getUDStateWord(i);
             },
             "item"_a.none() = UDState::NO_SET,
             nb::sig("def getUDState(self, item: orvanta.VYXPublic.UDState | int = orvanta.VYXPublic.UDState.NO_SET) "
                     "-> orvanta.VYXUtils.RetType"),
             "The status items: RetData maps all nine to their values, or is the one item's value (0 off, 1 on).")
        .def("setUDState",
             [](Hollin& d, nb::handle newState, nb::handle item) {
                 // newState passes through as a general value, so a dict, a UD_REF or an int all
                 // reach the core unchanged.
                 Value s = py::toValue(newState), i = itemArg(item);
                 py::DeviceCall call(d);
                 return d.setUDState(s, i);
             },
             "newState"_a.none(), "item"_a = UDState::NO_SET,
             nb::sig("def setUDState(self, newState: dict[str, int] | orvanta.VYXPublic.UD_REF | int, item: "
                     "orvanta.VYXPublic.UDState | int = orvanta.VYXPublic.UDState.NO_SET) -> orvanta.VYXUtils.RetType"),
             "Sets the status items: a map of all nine with NO_SET, else one item's value (0 off, 1 on; a UD_REF for "
             "SOURCE_100M).")
        .def("_Hollin__checkUDState",
             [](Hollin& d, nb::handle stateStr, nb::handle itemGet) {
                 // The name is the mangled form of __checkUDState in class Hollin, so Python code
                 // written in that class finds it as self.__checkUDState.
                 Value s = py::toValue(stateStr), i = itemArg(itemGet);
                 py::DeviceCall call(d);
                 return d.checkUDState(s, i);
             },
             "state_str"_a.none(), "item_get"_a = UDState::NO_SET);
}
