// orvanta.vyxdev.DevOstra: the Ostra's class, bound area by area.
#pragma once

#include <nanobind/nanobind.h>

#include "common/args.hpp"
#include "device/device_binding.hpp"
#include <climits>

#include "orvanta/base/host_values.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::py::ostra {

namespace nb = nanobind;
using orvanta::ostra::Ostra;
inline constexpr const char* kCreateKeeper = "_create_beam_pattern_mgr";

// A Python subclass may replace the base's hooks and the making of its beam
// table keeper, which the first use of the table runs.
struct PyOstra : Ostra {
    NB_TRAMPOLINE(Ostra);
    ORVANTA_DEVICE_TRAMPOLINE_HOOKS
    std::shared_ptr<orvanta::fastbeam::BeamTableKeeper> createBeamPatternMgr() override {
        if (::orvanta::device::takeBaseCall(this, kCreateKeeper)) return NBBase::createBeamPatternMgr();
        ORVANTA_OVERRIDE_NAME(kCreateKeeper, "BeamTableKeeper", createBeamPatternMgr);
    }
};
using OstraClass = nb::class_<Ostra, orvanta::device::Device, PyOstra>;

// A parameter the operation converts as the host's int() does (a
// polarisation or a direction of the per-path operations, where text
// digits are taken): int() is run here, with the interpreter held, and its
// outcome travels with the object as given (host::IntArg), so that the
// operation raises int()'s own error at the step that needs the number,
// after the checks that come first. The "declared integer" parameters
// (truncated, text refused) are py::Truncated.
inline Value hostIntArg(nb::handle h) {
    Value given = toValue(h);
    nb::object n = nb::steal(PyNumber_Long(h.ptr()));
    if (!n.is_valid()) {
        const bool typeError = PyErr_ExceptionMatches(PyExc_TypeError);
        nb::python_error e;
        return Value(std::make_shared<host::IntArg>(std::move(given), std::nullopt, std::string(nb::str(e.value()).c_str()),
                                                    typeError));
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    // Past 64 bits a number names no path: kept as the largest, which none is.
    if (overflow) v = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return Value(std::make_shared<host::IntArg>(std::move(given), static_cast<std::int64_t>(v), std::string(), false));
}
struct HostInt : ObjectParam {
    Value get() const { return hostIntArg(object); }
};

void bindOstraCore(OstraClass& cls);
void bindOstraControls(OstraClass& cls);
void bindOstraFastBeam(nb::module_& m, OstraClass& cls);
void bindOstraBeams(OstraClass& cls);

}  // namespace orvanta::py::ostra
