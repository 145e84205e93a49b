// The Ostra's model attributes and its step conversions.
#include <nanobind/stl/string.h>

#include "ostra/ostra_binding.hpp"

namespace orvanta::py::ostra {

using namespace nb::literals;
using orvanta::ostra::OstraModel;

namespace {

// A model field as a read-write attribute, copied in and out under the
// device's lock.
template <auto Field>
void modelField(OstraClass& cls, const char* name) {
    using T = std::decay_t<decltype(std::declval<OstraModel&>().*Field)>;
    // Defines one property per call: the getter returns T by value, so the caller gets a copy of
    // the field, and the setter receives a value nanobind has already converted to T before the
    // lock is taken.
    cls.def_prop_rw(
        name,
        [](const Ostra& d) -> T {
            DeviceCall call(d);
            // The return value is built from the field before call is destroyed, so the copy is
            // made while the lock is still held.
            return d.model().*Field;
        },
        [](Ostra& d, T v) {
            DeviceCall call(d);
            d.model().*Field = v;
        });
}

}  // namespace

// Each modelField instantiation is for one member pointer; its T comes from that field's declared
// type, so that type alone decides how Python values are converted for the attribute.
void bindOstraCore(OstraClass& cls) {
    modelField<&OstraModel::azMax>(cls, "_az_max");
    modelField<&OstraModel::elMax>(cls, "_el_max");
    modelField<&OstraModel::arrayGain>(cls, "_array_gain");
    modelField<&OstraModel::elementPattern>(cls, "_element_pattern");
    modelField<&OstraModel::rfFreqMax>(cls, "_rf_freq_max");
    modelField<&OstraModel::rfFreqMin>(cls, "_rf_freq_min");
    modelField<&OstraModel::ifFreqMax>(cls, "_if_freq_max");
    modelField<&OstraModel::ifFreqMin>(cls, "_if_freq_min");
    modelField<&OstraModel::loFreqMax>(cls, "_lo_freq_max");
    modelField<&OstraModel::loFreqMin>(cls, "_lo_freq_min");
    modelField<&OstraModel::slot>(cls, "_slot");
    // The controller's flag lives in the core's mixin: the plain base's class
    // attribute would not follow it.
    cls.def_prop_rw(
        "external_control_enabled",
        [](const Ostra& d) {
            DeviceCall call(d);
            return d.externalControlEnabled();
        },
        [](Ostra& d, Truth on) {
            DeviceCall call(d);
            d.setExternalControlEnabled(on);
        },
        "True while the instrument's beams are under external control (set by setFastParallelMode).");
    // These conversions are static: the bound Ostra is taken but not used. ic is declared with
    // .none(), so None reaches strictText and is judged there under the name "ic". At 5.625
    // degrees a step, 360 degrees spans 64 steps.
    cls.def("_dB2Step",
            [](const Ostra&, double dB, nb::handle ic) { return Ostra::dB2Step(dB, strictText(ic, "ic")); },
            "dB"_a, "ic"_a.none(), "Gain in dB as steps of the converter IC (\"UD\") or a beamformer IC (\"BF\").")
        .def("_Deg2Step", [](const Ostra&, double deg) { return Ostra::deg2Step(deg); }, "deg"_a,
             "Phase in degrees as steps of 5.625 degrees.")
        .def("_validate_not_external_control", op(&Ostra::validateNotExternalControl),
             "OK while external control is off, else its refusal.");
}

}  // namespace orvanta::py::ostra
