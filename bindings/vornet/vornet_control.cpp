// Vornet: the register-step computation, the common gain and the channel
// switches.
#include "common/args.hpp"
#include "common/list_write_back.hpp"
#include "common/value_caster.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/public/ic_mode.hpp"
#include "vornet/vornet_binding.hpp"

namespace orvanta::py::vornet {

using namespace nb::literals;

namespace {

// The configurations a caller hands in come back with the phase steps under
// each polarisation, as the operation gives them out.
RetType setDeviceControl(Vornet& d, EnumOrInt<ICMode> mode, Truncated beamID, nb::handle refConfigList) {
    // Filled by the call with the configurations as the operation converted them; the caller's
    // list is only written after the call returns.
    Value refs;
    RetType r = ::orvanta::py::lumo::callDeviceControl(d, mode.get(), beamID, refConfigList, refs);
    // With no list from the caller (the default None) or no list back, the result is returned and
    // nothing is written.
    if (!PyList_Check(refConfigList.ptr()) || !refs.isList()) return r;
    // Borrowed look-ups only: no method objects are made per configuration.
    PyObject* callers = refConfigList.ptr();
    // Only as many configurations as both lists hold; the loop also rechecks the list's size each
    // pass, so a list that got shorter ends it instead of being read past its end.
    const auto n = std::min<std::size_t>(refs.size(), static_cast<std::size_t>(PyList_GET_SIZE(callers)));
    for (std::size_t k = 0; k < n && static_cast<Py_ssize_t>(k) < PyList_GET_SIZE(callers); ++k) {
        const Value& converted = refs.asList()[k];
        nb::object config = nb::borrow(PyList_GET_ITEM(callers, static_cast<Py_ssize_t>(k)));
        // A configuration that is not a dict, or came back as no map, is left as it is.
        if (!converted.isMap() || !PyDict_Check(config.ptr())) continue;
        // Only the PHASE entry under each polarisation is written; a polarisation absent on either
        // side is skipped.
        for (const char* pol : {"HORIZON", "VERTICAL"}) {
            const Value* tree = converted.find(std::string_view(pol));
            const Value* phase = tree && tree->isMap() ? tree->find(std::string_view("PHASE")) : nullptr;
            PyObject* callerPol = phase ? PyDict_GetItemString(config.ptr(), pol) : nullptr;
            if (!callerPol || !PyDict_Check(callerPol)) continue;
            // Holds the polarisation dict alive while its PHASE entry is written.
            nb::object keep = nb::borrow(callerPol);
            // A configuration without a PHASE entry gets none added.
            if (PyObject* callerPhase = PyDict_GetItemString(callerPol, "PHASE")) assignLeaves(nb::borrow(callerPhase), *phase);
        }
    }
    // The operation's result stands whether or not anything was written back.
    return r;
}

}  // namespace

void bindVornetControl(VornetClass& cls) {
    cls.def("_setDeviceControl", &setDeviceControl, "mode"_a, "beamID"_a = Truncated{0}, "refConfigList"_a = nb::none());
    cls.def("setIcComGain", opWith<EnumOrInt<POLARIZATION>, std::int64_t, double>(&Vornet::setIcComGain),
            "polar"_a.none(), "board"_a, "common_gain"_a,
            nb::sig("def setIcComGain(self, polar: orvanta.VYXPublic.POLARIZATION | int, board: int, "
                    "common_gain: float) -> orvanta.VYXUtils.RetType"),
            "Sets the common gain in dB (a multiple of 0.5 within the board's range) of one polarisation, or both; "
            "board 0 is every board.");
    cls.def("switchChannel", opWith<std::int64_t, Truth, EnumOrInt<POLARIZATION>>(&Vornet::switchChannel),
            "channel"_a = 0, "disable"_a = Truth{false}, "polar"_a.none() = POLARIZATION::DUAL,
            nb::sig("def switchChannel(self, channel: int = 0, disable: bool = False, "
                    "polar: orvanta.VYXPublic.POLARIZATION | int = 3) -> orvanta.VYXUtils.RetType"),
            "Switches one channel (0: every channel) of one polarisation, or both, off or on.");
}

}  // namespace orvanta::py::vornet
