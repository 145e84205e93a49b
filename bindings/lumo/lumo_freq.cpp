// Lumo: operating frequency and RF mode.
#include <nanobind/stl/optional.h>

#include "common/checked_cast.hpp"
#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"
#include "orvanta/base/errors.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

namespace {

// An RFMode or CellRFMode member, or an integer.
struct ModeParam : ObjectParam {
    // The type text that appears for this parameter in generated signatures.
    static constexpr auto TypeName =
        nb::detail::const_name("orvanta.VYXPublic.RFMode | orvanta.VYXPublic.CellRFMode | int");
    Value get() const {
        // anyRFMode yields either an RFMode or a CellRFMode. visit wraps whichever one came back
        // into a Value, so both kinds reach setRFMode in the same form.
        if (auto m = anyRFMode(object, false)) return std::visit([](auto v) { return Value(v); }, *m);
        throw TypeError("mode must be an RFMode or CellRFMode member or an integer");
    }
};

}  // namespace

// setRFMode takes its mode as a Value from ModeParam, and slots as a list or None. _getICRFMode is
// a lambda so that a refused query can become a Python ValueError.
void bindLumoFreq(LumoClass& cls) {
    cls.def("setOperatingFreq", opWith<Number<"freq">>(&Lumo::setOperatingFreq), "freq"_a,
            "Sets the operating frequency in GHz (one the calibration table holds) and applies its calibration.")
        .def("getOperatingFreq", op(&Lumo::getOperatingFreq),
             "The operating frequency: RetData is the frequency in GHz as it was set.")
        .def("setRFMode", opWith<ModeParam, ListOrNone<"slots">>(&Lumo::setRFMode), "mode"_a,
             "slots"_a.none() = nb::none(), "Switches the device to transmit or receive (an RFMode member or its "
                                            "number).")
        .def("getRFMode", op(&Lumo::getRFMode),
             "The RF mode set last: RetData is the RFMode (CellRFMode) member; ERROR_BF_RFMODE before any was set.")
        .def("_getICRFMode",
             [](Lumo& d, const Value& mode) {
                 ::orvanta::lumo::ICModeResult ic;
                 {
                     // The guard covers only the query; the block ends it before the exception is
                     // raised or the mode is returned.
                     CallGuard<Lumo> guard(d);
                     ic = d.getICRFMode(mode);
                 }
                 // Without a mode to convert the query's refusal is raised.
                 if (!ic.ok()) throw ValueError(ic.failure->msg ? *ic.failure->msg : "No RF mode");
                 // Only the mode is returned on success. On failure, the message, or "No RF mode"
                 // when there is none, went into the ValueError above.
                 return ic.mode;
             },
             "mode"_a.none() = nb::none())
        // Bound so that a model's Python hook is found; the base's raises.
        .def("_convertDictToList", op(&Lumo::convertDictToList), "slots"_a.none());
}

}  // namespace orvanta::py::lumo
