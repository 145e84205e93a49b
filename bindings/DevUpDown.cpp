// orvanta.vyxdev.DevUpDown: the up/down-converter core.
#include <cmath>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/creation_args.hpp"
#include "common/args.hpp"
#include "common/enums.hpp"
#include "common/module.hpp"
#include "common/value_caster.hpp"
#include "device/device_binding.hpp"
#include "orvanta/converter/ud_converter.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::converter::UDConverter;

namespace {

using PyUDConverter = orvanta::py::device::PyDevice<UDConverter>;

// Every numeric argument in this file goes through here, including bandwidths and the wait
// timeout, not only frequencies. The name is what an error message reports.
Value freqArg(nb::handle h, const char* name) { return py::numberArg(h, name); }

// A seconds argument of a wait: a finite number, since the wait cannot be
// interrupted from the host.
double timeoutArg(nb::handle h) {
    // The value is read as a double whatever numeric form numberArg produced, so an int timeout of
    // 5 becomes 5.0.
    const double t = freqArg(h, "timeout").asDouble();
    // isfinite rejects NaN and both infinities; for example, timeout=float('inf') raises
    // ValueError here, before any device call. Zero and negative values pass this check.
    if (!std::isfinite(t)) throw ValueError("timeout must be a finite number");
    return t;
}

// A map of the bring-up: absent (AttributeError) until the bring-up made it.
nb::object present(const std::optional<Value>& v, const char* name) {
    // An empty optional means the bring-up has not stored the map yet. Raising AttributeError with
    // Python's usual wording makes hasattr() answer False and lets getattr() with a default return
    // that default.
    if (!v) throw nb::attribute_error((std::string("'UDConverter' object has no attribute '") + name + "'").c_str());
    // A stored map is converted to a fresh Python object on every read.
    return py::fromValue(*v);
}

Value mapArg(nb::handle h, const char* name) {
    // The value is converted first and then checked, so the test applies to the converted form.
    // The message still reports the Python type; for example, "_ref must be a dict, not list".
    Value v = py::toValue(h);
    if (!v.isMap()) throw TypeError(std::string(name) + " must be a dict, not " + Py_TYPE(h.ptr())->tp_name);
    return v;
}

// Expands to a read-write property. The getter reads the optional map with read and raises
// AttributeError when it is absent. The setter requires a value that converts to a map and stores
// it with write inside onDevice. The macro starts with def_prop_rw, so it is written after a dot
// in the class chain.
#define ORVANTA_UD_MAP(pyname, read, write)                                                          \
    def_prop_rw(                                                                                        \
        pyname, [](const UDConverter& d) { return present(py::getter(&UDConverter::read)(d), pyname); }, \
        [](UDConverter& d, nb::handle v) {                                                              \
            Value m = mapArg(v, pyname);                                                                \
            py::onDevice(d, [&] { d.write(std::move(m)); });                                           \
        })

// Reads the combined reference map; like the other bring-up maps, it is absent until set.
nb::object refGet(const UDConverter& d) { return present(py::getter(&UDConverter::refMap)(d), "_ref"); }

void refSet(UDConverter& d, nb::handle v) {
    // Every part is validated before anything is written. A missing key, or an INTERNAL or
    // EXTERNAL that is not a map, raises ValueError and leaves the converter unchanged. Keys other
    // than these three are ignored.
    Value m = mapArg(v, "_ref");
    const Value* source = m.find("source");
    const Value* internal = m.find("INTERNAL");
    const Value* external = m.find("EXTERNAL");
    if (!source || !internal || !external || !internal->isMap() || !external->isMap())
        throw ValueError("_ref holds a source and the INTERNAL and EXTERNAL maps");
    nb::object s = py::fromValue(*source);
    // The source is turned back into a Python object so enumArg can convert it like any UD_REF
    // argument. A value that is not a valid source raises here, still before any write.
    const UD_REF recorded = py::enumArg<UD_REF>(s);
    // The three stores share one onDevice call, so the recorded source and both maps are set
    // together.
    py::onDevice(d, [&] {
        d.setRecordedSource(recorded);
        d.setRefInternal(*internal);
        d.setRefExternal(*external);
    });
}

}  // namespace

NB_MODULE(DevUpDown, m) {
    py::setUpModule();
    m.doc() = "The up/down converters' common core (UDConverter): frequency limits and plan, LO setting, reference "
              "clock, output reference and status.";
    // Both modules are imported for their side effects before anything is bound. The device module
    // supplies device::Device, which UDConverter names as its base.
    nb::module_::import_("orvanta.VYXPublic");
    nb::module_::import_("orvanta.vyxdev.device");

    py::bindEnum<SideBand>(m);
    py::bindEnum<RefType>(m);

    // PyUDConverter is the Python-side type that constructDevice and restoreDevice build.
    // dynamic_attr lets instances carry attributes the binding does not declare.
    nb::class_<UDConverter, device::Device, PyUDConverter>(m, "UDConverter", nb::dynamic_attr(),
                                                           "The up/down-converter core: the operations every converter "
                                                           "model (Hollin, Jorn, Vesk) shares; frequencies in kHz.")
        .def("__init__",
             [](nb::pointer_and_handle<UDConverter> v, std::string sn, std::string address, std::int64_t devtype,
                std::shared_ptr<Object> connection, DevInterface devinterface) {
                 // Unlike the Ostra constructor, this one also takes a DevInterface and passes it
                 // on.
                 py::device::constructDevice<UDConverter, PyUDConverter>(
                     v, std::move(sn), std::move(address), devtype, py::device::connectionArg(connection), devinterface);
             },
             ORVANTA_CREATION_ARGS_WITH_INTERFACE)
        .def("__setstate__", [](nb::pointer_and_handle<UDConverter> v, nb::dict state) {
            // Rebuilds the converter from pickled or copied state without going through __init__.
            py::device::restoreDevice<UDConverter, PyUDConverter>(v, state);
        })
        // ---- the data model of the bring-up
        .def_prop_rw(
            "_ud_type",
            [](const UDConverter& d) -> VYXDevType {
                // udType is optional: until it is set, reading _ud_type raises AttributeError, as
                // reading an unset attribute would.
                const std::optional<VYXDevType> t = py::getter(&UDConverter::udType)(d);
                if (!t) throw nb::attribute_error("'UDConverter' object has no attribute '_ud_type'");
                return *t;
            },
            [](UDConverter& d, nb::handle v) {
                // The value is converted to VYXDevType before onDevice runs, so an invalid type
                // raises without reaching the converter.
                const VYXDevType t = py::enumArg<VYXDevType>(v);
                py::onDevice(d, [&] { d.setUdType(t); });
            })
        .ORVANTA_UD_MAP("_ud_limit_dict", udLimitDict, setUdLimitDict)
        .ORVANTA_UD_MAP("_ud_range_dict", udRangeDict, setUdRangeDict)
        .ORVANTA_UD_MAP("_ref_internal", refInternal, setRefInternal)
        .ORVANTA_UD_MAP("_ref_external", refExternal, setRefExternal)
        .def_prop_rw("_ref", &refGet, &refSet)
        // ---- bring-up
        .def("_initDevStruct", py::op(&UDConverter::initDevStruct))
        // ---- capability, ranges, current LO
        .def("getUDFreqLimit", py::op(&UDConverter::getUDFreqLimit),
             "The hardware limits: RetData maps \"UDFreq\" (LO), \"RFFreq\" and \"IFFreq\" to {\"min\", \"max\"} in "
             "kHz.")
        .def("getUDFreqRange", py::op(&UDConverter::getUDFreqRange),
             "The ranges available now: RetData maps \"UDFreq\" (LO), \"RFFreq\" and \"IFFreq\" to {\"min\", "
             "\"max\"} in kHz.")
        .def("getUDFreq", py::op(&UDConverter::getUDFreq),
             "The current LO: RetData maps \"UDFreq\" to the LO in kHz (\"RFFreq\" and \"IFFreq\" 0).")
        // ---- frequency plan
        .def("getRecommendLO",
             [](UDConverter& d, nb::handle, nb::handle, nb::handle) { return py::onDevice(d, [&] { return d.getRecommendLO(); }); },
             "freq_rf"_a.none(), "freq_if"_a.none(), "bandwidth"_a.none(),
             nb::sig("def getRecommendLO(self, freq_rf: int | float, freq_if: int | float, bandwidth: int | float) "
                     "-> orvanta.VYXUtils.RetType"),
             "Deprecated: answers ERROR_METHOD_NOT_SUPPORT.")
        .def("getInjectionLO",
             [](UDConverter& d, nb::handle rf, nb::handle ifq) {
                 // Both frequencies are converted before onDevice, so a non-number raises before
                 // the device is involved. By the documented rule, freq_rf=28000000 and
                 // freq_if=3000000 give LSI 25000000 and HSI 31000000 kHz.
                 Value r = freqArg(rf, "freq_rf"), i = freqArg(ifq, "freq_if");
                 return py::onDevice(d, [&] { return d.getInjectionLO(r, i); });
             },
             "freq_rf"_a, "freq_if"_a,
             nb::sig("def getInjectionLO(self, freq_rf: int | float, freq_if: int | float) -> "
                     "orvanta.VYXUtils.RetType"),
             "The two LO frequencies for an RF and IF (kHz): RetData maps \"LSI\" to RF - IF and \"HSI\" to RF + IF.")
        .def("getHarmonic",
             [](UDConverter& d, nb::handle ud, nb::handle ifq, nb::handle bw) {
                 // The three values are passed to getHarmonic as converted; no range check happens
                 // in this binding.
                 Value u = freqArg(ud, "freq_ud"), i = freqArg(ifq, "freq_if"), b = freqArg(bw, "bandwidth");
                 return py::onDevice(d, [&] { return d.getHarmonic(u, i, b); });
             },
             "freq_ud"_a, "freq_if"_a, "bandwidth"_a,
             nb::sig("def getHarmonic(self, freq_ud: int | float, freq_if: int | float, bandwidth: int | float) -> "
                     "orvanta.VYXUtils.RetType"),
             "Whether an LO harmonic falls in the IF band (all in kHz): RetData is a bool, with the warning text in "
             "RetMsg when true.")
        .def("_sendUDFreqCmd",
             [](UDConverter& d, nb::handle ud, nb::handle rf, nb::handle ifq, nb::handle force) {
                 // Takes no bandwidth, unlike setUDFreq. Every argument is converted before the
                 // DeviceCall scope opens, and force is reduced to a bool by truthArg.
                 Value u = freqArg(ud, "freq_ud"), r = freqArg(rf, "freq_rf"), i = freqArg(ifq, "freq_if");
                 bool f = py::truthArg(force);
                 py::DeviceCall call(d);
                 return d.sendUDFreqCmd(u, r, i, f);
             },
             "freq_ud"_a, "freq_rf"_a, "freq_if"_a, "forceSend"_a = false)
        .def("setUDFreq",
             [](UDConverter& d, nb::handle ud, nb::handle rf, nb::handle ifq, nb::handle bw, nb::handle force) {
                 // With the defaults, only the LO is given: RF and IF are 0 and the bandwidth is
                 // 100000 kHz. All four values are converted before the DeviceCall scope opens.
                 Value u = freqArg(ud, "freq_ud"), r = freqArg(rf, "freq_rf"), i = freqArg(ifq, "freq_if");
                 Value b = freqArg(bw, "bandwidth");
                 bool f = py::truthArg(force);
                 py::DeviceCall call(d);
                 return d.setUDFreq(u, r, i, b, f);
             },
             "freq_ud"_a, "freq_rf"_a = 0, "freq_if"_a = 0, "bandwidth"_a = 100000, "forceSend"_a = false,
             nb::sig("def setUDFreq(self, freq_ud: int | float, freq_rf: int | float = 0, freq_if: int | float = 0, "
                     "bandwidth: int | float = 100000, "
                     "forceSend: bool = False) -> orvanta.VYXUtils.RetType"),
             "Sets the LO (kHz) after checking LO = RF +/- IF and the harmonics (unless forceSend); "
             "ERROR_FREQ_EQUATION when the plan does not add up, WARNING_HARMONIC when a harmonic falls in the band.")
        // ---- reference configuration and switching
        .def("_UDConverter__checkSupportedRef",
             [](UDConverter& d, nb::handle name, nb::handle freq) {
                 // Only the two exact names pass; any other text raises KeyError carrying that
                 // text, as a missing dict key would. strictText handles values that are not text.
                 std::string n = py::strictText(name, "source_name");
                 if (n != "INTERNAL" && n != "EXTERNAL") throw nb::key_error(n.c_str());
                 // The frequency is converted only after the name is accepted, so a bad name is
                 // reported first.
                 Value f = freqArg(freq, "freq");
                 return py::onDevice(d, [&] { return d.checkSupportedRef(n, f); });
             },
             "source_name"_a, "freq"_a)
        .def("_getRefConfigList", py::op(&UDConverter::getRefConfigList))
        .def("getRefFrequencyList",
             [](UDConverter& d, nb::handle source) {
                 // Per the signature, a UD_REF member or its number is accepted. The conversion
                 // happens before onDevice, so an invalid source never reaches the converter.
                 const UD_REF s = py::enumArg<UD_REF>(source);
                 return py::onDevice(d, [&] { return d.getRefFrequencyList(s); });
             },
             "source"_a.none(), nb::sig("def getRefFrequencyList(self, source: orvanta.VYXPublic.UD_REF | int) -> "
                                 "orvanta.VYXUtils.RetType"),
             "The frequencies a reference source supports: RetData is a list in kHz.")
        .def("getRefConfig",
             [](UDConverter& d, nb::handle asInt) {
                 // truthArg turns the flag into a bool before the DeviceCall scope opens.
                 bool i = py::truthArg(asInt);
                 py::DeviceCall call(d);
                 return d.getRefConfig(i);
             },
             "returnIntSource"_a = false,
             nb::sig("def getRefConfig(self, returnIntSource: bool = False) -> orvanta.VYXUtils.RetType"),
             "The reference in use: RetData maps \"source\" to the UD_REF member (its number when returnIntSource) "
             "and \"freq\" to its frequency in kHz.")
        .def("_convertToRefEnum",
             [](UDConverter& d, UD_REF source, nb::handle freq) {
                 // source is typed UD_REF, so nanobind itself refuses other values. ref_freq
                 // defaults to 0, and the converter's answer is turned back into a Python object.
                 Value f = freqArg(freq, "ref_freq");
                 return py::fromValue(py::onDevice(d, [&] { return d.convertToRefEnum(source, f); }));
             },
             "source"_a, "ref_freq"_a = 0)
        .def("_setRefConfig",
             [](UDConverter& d, UD_REF source, std::int64_t idx) {
                 // Both parameters are typed, so nanobind rejects a wrong type before this body
                 // runs.
                 py::DeviceCall call(d);
                 return d.setRefConfig(source, idx);
             },
             "source"_a, "type_idx"_a)
        .def("setRefSource",
             [](UDConverter& d, nb::handle source, nb::handle freq, nb::handle timeout) {
                 // Source, frequency and timeout are all converted and checked before the
                 // DeviceCall scope opens. With the defaults, ext_ref_freq and timeout are both 0.
                 UD_REF s = py::enumArg<UD_REF>(source);
                 Value f = freqArg(freq, "ext_ref_freq");
                 double t = timeoutArg(timeout);
                 py::DeviceCall call(d);
                 return d.setRefSource(s, f, t);
             },
             "source"_a.none(), "ext_ref_freq"_a = 0, "timeout"_a = 0,
             nb::sig("def setRefSource(self, source: orvanta.VYXPublic.UD_REF | int, ext_ref_freq: int | float = 0, "
                     "timeout: int | float = 0) -> orvanta.VYXUtils.RetType"),
             "Switches the reference source (the external input's frequency in kHz) and waits up to timeout seconds "
             "for the LO to lock again.")
        .def("getOutputReference", py::op(&UDConverter::getOutputReference),
             "Whether the internal reference is output: RetData is a bool.")
        .def("setOutputReference",
             [](UDConverter& d, nb::handle output, nb::handle freq) {
                 // output is reduced to a bool and ref_freq converted before the DeviceCall scope
                 // opens; ref_freq defaults to 0.
                 bool o = py::truthArg(output);
                 Value f = freqArg(freq, "ref_freq");
                 py::DeviceCall call(d);
                 return d.setOutputReference(o, f);
             },
             "output"_a, "ref_freq"_a = 0,
             nb::sig("def setOutputReference(self, output: bool, ref_freq: int | float = 0) -> "
                     "orvanta.VYXUtils.RetType"),
             "Switches the internal reference's output on (at ref_freq, kHz) or off.")
        .def("getFullRefSourceStatus", py::op(&UDConverter::getFullRefSourceStatus),
             "The whole reference state: RetData maps each source to its settings and supported frequencies.")
        // ---- status
        .def("_transformFWState",
             [](const UDConverter&, nb::handle v) { return py::fromValue(UDConverter::transformFWState(py::toValue(v))); },
             "value"_a)
        .def("_convertUDState",
             [](UDConverter& d, nb::handle v) {
                 // The state is converted to a Value outside onDevice, and the result is converted
                 // back to Python afterwards.
                 Value state = py::toValue(v);
                 return py::fromValue(py::onDevice(d, [&] { return d.convertUDState(state); }));
             },
             "state"_a)
        .def("getUDState",
             [](UDConverter& d, nb::handle item, nb::handle asInt) {
                 // item defaults to VeskState::ALL. Both arguments are converted before the
                 // DeviceCall scope opens, so an invalid item raises without a device call.
                 VeskState i = py::enumArg<VeskState>(item);
                 bool n = py::truthArg(asInt);
                 py::DeviceCall call(d);
                 return d.getUDState(i, n);
             },
             "item"_a.none() = VeskState::ALL, "returnIntState"_a = false,
             nb::sig("def getUDState(self, item: orvanta.VYXPublic.VeskState | int = orvanta.VYXPublic.VeskState.ALL, "
                     "returnIntState: bool = False) -> orvanta.VYXUtils.RetType"),
             "The status items asked for: RetData maps \"SYSTEM\", \"PLO_LOCK\", \"REF_LOCK\" to their states "
             "(numbers when returnIntState).");
}
