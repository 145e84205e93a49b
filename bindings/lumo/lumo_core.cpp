// Lumo: construction, layout attributes, state, bring-up and identity.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "common/checked_cast.hpp"
#include "common/creation_args.hpp"
#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/base/errors.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;
namespace pd = ::orvanta::py::device;

namespace {

// {VYXDevType member: number}, as the models fill it.
nb::dict supportTypesOf(const Lumo& d) {
    // Each key is the VYXDevType member when the number names one, and the bare number when it
    // does not, so a supported type 99 with no member gives {99: 99}; the value is always the
    // number.
    nb::dict out;
    // The list is read through the same getter wrapper the bound properties use, and the dict
    // keeps that list's order.
    for (std::int64_t t : getter(&Lumo::supportDevTypes)(d)) {
        nb::object key = nb::cast(t);
        if (auto member = enumFromValue<VYXDevType>(t)) key = nb::cast(*member);
        out[key] = t;
    }
    return out;
}

// Replaces the supported types from a dict shaped like the one supportTypesOf returns. Only the
// values are read and the keys are ignored, so {anything: 3} sets type 3.
void setSupportTypes(Lumo& d, nb::handle mapping) {
    if (!PyDict_Check(mapping.ptr())) throw TypeError("_supportDevTypes must be a dict");
    std::vector<std::int64_t> types;
    for (nb::handle v : nb::borrow<nb::dict>(mapping).values()) {
        // When enumOrInt does not take a value, it is still kept if it is a Python int. bool is
        // kept out of this fallback because PyLong_Check is also true for bools.
        if (auto t = enumOrInt<VYXDevType>(v)) types.push_back(static_cast<std::int64_t>(*t));
        else if (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) types.push_back(castAs<std::int64_t>(v, "a device type number", "int"));
        else throw TypeError("a device type number must be an integer");
    }
    // Every value is converted before the device is touched, so one bad entry raises with the old
    // types still in place; the finished vector is moved into the device inside onDevice.
    onDevice(d, [&] { d.setSupportDevTypes(std::move(types)); });
}

}  // namespace

// Adds construction, unpickling, the state and layout properties and the identity queries.
// _cali_mgt and _aakit_mgt are read-only. The setters of _beam_mgt and _rf_mode accept None as a
// value.
void bindLumoCore(LumoClass& cls) {
    // __init__ and __setstate__ build the object in place with PyLumo as the trampoline type, so
    // the hook overrides of a Python subclass are reached from C++. The argument names and
    // defaults come from ORVANTA_CREATION_ARGS_WITH_INTERFACE.
    cls.def("__init__",
            [](nb::pointer_and_handle<Lumo> v, std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<Object> connection, DevInterface devinterface) {
                // The connection pointer goes through connectionArg before it reaches the
                // constructor, and sn and address are moved in.
                pd::constructDevice<Lumo, PyLumo>(v, std::move(sn), std::move(address), devtype,
                                                  pd::connectionArg(connection), devinterface);
            },
            ORVANTA_CREATION_ARGS_WITH_INTERFACE)
        .def("__setstate__", [](nb::pointer_and_handle<Lumo> v, nb::dict state) { pd::restoreDevice<Lumo, PyLumo>(v, state); })
        // ---- state and layout
        .def_prop_ro("_cali_mgt", getter(&Lumo::caliMgt),
                     nb::sig("def _cali_mgt(self) -> orvanta.vyxdev.VYXTableManager.CalibrationTableManager | None"))
        .def_prop_ro("_aakit_mgt", getter(&Lumo::aakitMgt),
                     nb::sig("def _aakit_mgt(self) -> orvanta.vyxdev.VYXTableManager.AAKitTableManager | None"))
        .def_prop_rw("_beam_mgt", getter(&Lumo::beamMgt), setter(&Lumo::setBeamMgt),
                     nb::for_getter(nb::sig(
                         "def _beam_mgt(self) -> orvanta.vyxdev.VYXTableManager.BeamPatternTableManager | None")),
                     nb::for_setter(nb::arg("value").none()))
        .def_prop_rw("_supportDevTypes", &supportTypesOf, &setSupportTypes)
        .def_prop_rw("_freq", getter(&Lumo::freq), setterWith<Number<"_freq">>(&Lumo::setFreq))
        .def_prop_rw("_aakit_name", getter(&Lumo::aakitName), setter(&Lumo::setAakitName))
        .def_prop_rw("_rf_mode", getter(&Lumo::rfMode), setter(&Lumo::setRfMode), nb::arg("value").none())
        .def_prop_rw("_num_board", getter(&Lumo::numBoard), setter(&Lumo::setNumBoard))
        .def_prop_rw("_num_ic_per_board", getter(&Lumo::numIcPerBoard), setter(&Lumo::setNumIcPerBoard))
        .def_prop_rw("_num_channel_per_ic", getter(&Lumo::numChannelPerIc), setter(&Lumo::setNumChannelPerIc))
        .def_prop_rw("_num_channel_per_row", getter(&Lumo::numChannelPerRow), setter(&Lumo::setNumChannelPerRow))
        .def_prop_rw("_num_polarization", getter(&Lumo::numPolarization), setter(&Lumo::setNumPolarization))
        .def_prop_rw("_beam_storage_limit", getter(&Lumo::beamStorageLimit), setter(&Lumo::setBeamStorageLimit))
        .def_prop_rw("_beam_saving_count", getter(&Lumo::beamSavingCount), setter(&Lumo::setBeamSavingCount))
        .def_prop_rw("_ic_order", getter(&Lumo::icOrder), setter(&Lumo::setIcOrder))
        .def_prop_rw("_chain_ic_map", getter(&Lumo::chainIcMap), setter(&Lumo::setChainIcMap))
        .def_prop_rw("_TC_config_defalut", getter(&Lumo::tcConfigDefault), setter(&Lumo::setTcConfigDefault))
        .def_prop_rw("_TC_config", getter(&Lumo::tcConfig), setter(&Lumo::setTcConfig))
        .def_prop_rw("_dev_config", getter(nb::overload_cast<>(&Lumo::devConfig, nb::const_)), setter(&Lumo::setDevConfig))
        .def_prop_rw("_ui_config", getter(nb::overload_cast<>(&Lumo::uiConfig, nb::const_)), setter(&Lumo::setUiConfig))
        .def_prop_rw("_pre_load_table", getter(&Lumo::preLoadTable), setter(&Lumo::setPreLoadTable))
        .def_prop_rw("_load_beam_table", getter(&Lumo::loadBeamTable), setter(&Lumo::setLoadBeamTable))
        // ---- layout and identity
        .def("_getRFLayout", op(&Lumo::getRFLayout))
        .def("getBoardCount", op(&Lumo::getBoardCount), "The number of boards: RetData is an int.")
        .def("getChannelCount", opWith<Truth>(&Lumo::getChannelCount), "inBoard"_a = Truth{false},
             "The number of channels of the device, or of one board when inBoard: RetData is an int.")
        .def("queryMAC", op(&Lumo::queryMAC), "The device's MAC address: RetData is its text, or \"unknown\".");
}

}  // namespace orvanta::py::lumo
