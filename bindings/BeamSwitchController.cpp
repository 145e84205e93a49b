// orvanta.vyxdev.BeamSwitchController: the beam switch controller, the
// plain base a device class lists after Device; StartEndEnum; and the store
// bracket `_require_beam_pattern_setup`.
//
// The controller's work is the core's (fastbeam/controller.hpp). On a device
// built in C++ with the core's mixin, the operations here run the mixin's
// members; on a device class defined in Python they run the same algorithms
// through the object's own command keys and keep the controller's state in
// its attributes.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "common/calling_python.hpp"
#include "common/args.hpp"
#include "common/enums.hpp"
#include "common/method_descriptor.hpp"
#include "common/module.hpp"
#include "common/plain_bases.hpp"
#include "common/value_caster.hpp"
#include "common/wraps.hpp"
#include "orvanta/device/device.hpp"
#include "orvanta/fastbeam/controller.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
namespace fb = orvanta::fastbeam;
using orvanta::device::Device;

namespace {

// The device object's own command keys, called as Python calls them (a
// class member of a key's name wins), with the interpreter held.
class ObjectPort final : public fb::SwitchPort {
public:
    // Only the handle is stored, with no reference of its own, so a port must not outlive the call
    // that made it.
    explicit ObjectPort(nb::handle self) : self_(self) {}
    // Looks up the key on the object and calls it. A delay goes in as the keyword user_delay only
    // when one is given. A None argument means a call with no positional arguments; any other
    // value is passed as the one positional argument. The reply must convert to RetType.
    RetType sendKey(std::string_view key, const Value& arg, std::optional<double> delay) override {
        py::CallingPython py;
        nb::object self = nb::borrow(self_);
        // The view is passed with its size because a string_view need not end in a null.
        nb::object call = py.getAttr(self, nb::str(key.data(), key.size()));
        nb::dict kwargs;
        if (delay) kwargs["user_delay"] = *delay;
        nb::tuple args = arg.isNone() ? nb::tuple() : nb::make_tuple(py::fromValue(arg));
        nb::object r = py.callWith(call, args, kwargs);
        // The failure label names the key: for a key "foo" it reads "foo()'s result".
        return py::castAs<RetType>(r, (std::string(key) + "()'s result").c_str(), "RetType");
    }
    // Rebooting calls the object's own _reboot with no arguments, and its reply must be a RetType.
    RetType rebootDevice() override {
        py::CallingPython py;
        nb::object r = py.callMethod(self_, "_reboot");
        return py::castAs<RetType>(r, "_reboot()'s result", "RetType");
    }

private:
    nb::handle self_;  // the caller's argument: alive for the call
};

// The core's mixin behind a device object, when it has one.
fb::BeamSwitchController* mixinOf(nb::handle self) {
    // The cast is tried without implicit conversion, so only a real Device instance passes. A
    // Device whose class does not derive from the core's controller gives nullptr from the
    // dynamic_cast and takes the Python-object path.
    Device* d = nullptr;
    if (!nb::try_cast<Device*>(self, d, false) || !d) return nullptr;
    return dynamic_cast<fb::BeamSwitchController*>(d);
}

// Runs `work(port)` as one call into the device: the interpreter let go,
// the device's lock held when the object is a device; the port calls back
// into the object with the interpreter taken again.
template <class Fn>
auto onObject(nb::handle self, Fn&& work) {
    // The port is built before the branch so that both branches hand the same port to work. Both
    // return the same expression, so the return type deduced by auto agrees.
    ObjectPort port(self);
    Device* d = nullptr;
    if (nb::try_cast<Device*>(self, d, false) && d) {
        // The guard lives until work returns, so every key the port sends runs under the device's
        // lock.
        py::DeviceCall call(*d);
        return work(port);
    }
    // An object that is not a Device has no lock to take; only the interpreter is released.
    py::Released release;
    return work(port);
}

// The error is set with no message and rethrown as python_error, so nanobind raises it unchanged
// to the caller. Each abstract stub below ends here.
[[noreturn]] void notImplemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw nb::python_error();
}

// int() of the fast beam switch mode, as the host converts it.
std::int64_t modeNumber(nb::handle mode) {
    // Calls the built-in int type on the value, as Python's int() would. An FBSMode member gives
    // its number, and a float such as 2.7 gives 2. Anything int() rejects raises here, before any
    // device is touched.
    py::CallingPython py;
    nb::object n = py.call(reinterpret_cast<PyObject*>(&PyLong_Type), mode);
    return py::castAs<std::int64_t>(n, "fbs_mode", "int");
}

// ---- the store bracket as a decorator ---------------------------------------------------

struct Bracketed {
    // A strong reference to the decorated operation, held for the bracket's lifetime.
    nb::object func;
};

// Runs as the bracket's __call__: selfObj is the bracket, and args holds the device and then the
// operation's own arguments.
nb::object bracketedCall(nb::handle selfObj, nb::args args, nb::kwargs kwargs) {
    const Bracketed& b = nb::cast<const Bracketed&>(selfObj);
    // With no arguments there is no device whose store could be bracketed.
    if (args.size() == 0) throw nb::type_error("a bracketed operation is called with the device first");
    nb::object func = b.func;  // kept while the operation runs
    nb::handle self = args[0];
    nb::object result;
    // The body takes the interpreter again and calls the operation with the original arguments,
    // the device included. It keeps the Python result for the caller and gives the bracket an
    // empty RetType.
    auto body = [&]() -> RetType {
        py::CallingPython py;
        result = py.callWith(func, args, kwargs);
        return RetType();
    };
    // The bracket's own reply. It is returned only when the body never ran, which leaves result
    // invalid.
    RetType opened;
    // A C++ device with the mixin goes through the core's DeviceSwitchPort under the same
    // DeviceCall guard, not through the object's Python keys.
    if (fb::BeamSwitchController* m = mixinOf(self)) {
        // The cross-cast back to Device cannot fail here, because mixinOf found m through a
        // Device.
        Device& d = dynamic_cast<Device&>(*m);
        fb::DeviceSwitchPort port(d);
        py::DeviceCall call(d);
        opened = fb::withPatternStore(port, body);
    } else {
        // For a controller defined in Python, the store commands of the bracket are sent through
        // the object's own command keys.
        opened = onObject(self, [&](fb::SwitchPort& port) { return fb::withPatternStore(port, body); });
    }
    // The operation's own result, whatever it is, once it ran.
    if (result.is_valid()) return result;
    return nb::cast(std::move(opened));
}

// ---- the controller's operations --------------------------------------------------------

nb::object getFastParallelMode(nb::handle self) {
    // A mixin device runs the C++ member; any other object reads the mode through its own keys.
    if (mixinOf(self)) return nb::cast(py::mixinOp(&fb::BeamSwitchController::getFastParallelMode)(nb::cast<Device&>(self)));
    return nb::cast(onObject(self, [](fb::SwitchPort& p) { return fb::readFastParallelMode(p); }));
}

nb::object setFastParallelMode(nb::handle self, py::Truth toEnable, nb::handle fbsMode) {
    // The mode is converted first, while the interpreter is held, so a bad fbs_mode raises before
    // the device is used.
    const std::int64_t mode = modeNumber(fbsMode);
    if (mixinOf(self))
        return nb::cast(py::mixinOp(&fb::BeamSwitchController::setFastParallelMode)(nb::cast<Device&>(self), toEnable, mode));
    // The core fills switched with the resulting external-control state.
    bool switched = false;
    RetType ret = onObject(self, [&](fb::SwitchPort& p) { return fb::writeFastParallelMode(p, toEnable, mode, switched); });
    // A failed reply leaves external_control_enabled as it was. The attribute is set after
    // onObject returns, with the interpreter taken again.
    if (ret.isOk()) {
        py::CallingPython py;
        py.setAttr(self, nb::str("external_control_enabled"), nb::bool_(switched));
    }
    return nb::cast(std::move(ret));
}

nb::object eraseFastBeamConfig(nb::handle self) {
    if (mixinOf(self)) return nb::cast(py::mixinOp(&fb::BeamSwitchController::eraseFastBeamConfig)(nb::cast<Device&>(self)));
    // An empty body inside the bracket is all an erase needs: the bracket itself enables, erases,
    // disables and applies the store.
    return nb::cast(onObject(self, [](fb::SwitchPort& p) { return fb::withPatternStore(p, [] { return RetType(); }); }));
}

nb::object syncFastBeamConfig(nb::handle self) {
    if (mixinOf(self)) return nb::cast(py::mixinOp(&fb::BeamSwitchController::syncFastBeamConfig)(nb::cast<Device&>(self)));
    // The body captures the port by reference; this holds only because withPatternStore runs it
    // before onObject returns.
    return nb::cast(onObject(self, [](fb::SwitchPort& p) { return fb::withPatternStore(p, [&p] { return p.rebootDevice(); }); }));
}

nb::object beamPatternMgr(nb::handle self) {
    if (mixinOf(self)) {
        // The core's keeper is shared with Python, not copied.
        std::shared_ptr<fb::BeamTableKeeper> mgr = py::mixinOp(&fb::BeamSwitchController::beamPatternMgr)(nb::cast<Device&>(self));
        return nb::cast(std::move(mgr));
    }
    // The keeper is cached in the instance attribute. The class-level None default makes the first
    // read fall through to _create_beam_pattern_mgr. If that returns None, it is called again on
    // the next access.
    py::CallingPython py;
    const nb::str name("_beam_pattern_mgr");
    nb::object mgr = py.getAttrOr(self, name, nb::none());
    if (mgr.is_none()) {
        mgr = py.callMethod(self, "_create_beam_pattern_mgr");
        py.setAttr(self, name, mgr);
    }
    return mgr;
}

// Builds a new dict from the core's table on each call. Each key maps to a pair of the converted
// command and its response type. The device argument is ignored.
nb::dict fbsCmdDict(nb::handle) {
    nb::dict d;
    for (const auto& [key, e] : fb::fbsCmdDict()) d[nb::str(key.c_str())] = nb::make_tuple(py::fromValue(e.cmd), nb::cast(e.rsp));
    return d;
}

// Collects the class namespace and hands it to plainAbstractBase. op wraps each function as a
// method, so Python passes the instance first. abstract registers a stub that only raises
// NotImplementedError.
nb::object makeController(nb::module_& m) {
    nb::dict ns;
    auto op = [](auto fn, const char* name, auto... extra) {
        return nb::cpp_function(fn, nb::is_method(), nb::name(name), extra...);
    };
    auto abstract = [&](const char* name, auto fn, auto... extra) { ns[name] = op(fn, name, extra...); };
    // The built-in property type, called below with fget, no setter, no deleter and a docstring.
    nb::handle property(reinterpret_cast<PyObject*>(&PyProperty_Type));
    // Class-level defaults, so reads work before anything is set: None starts lazy creation of the
    // keeper, and False holds until an OK setFastParallelMode.
    ns["_beam_pattern_mgr"] = nb::none();
    ns["external_control_enabled"] = false;
    ns["beam_pattern_mgr"] = property(op(&beamPatternMgr, "beam_pattern_mgr"), nb::none(), nb::none(),
                                      "The device's fast-beam table, made on first use by _create_beam_pattern_mgr.");
    abstract("_create_beam_pattern_mgr", [](nb::handle) -> nb::object { notImplemented(); },
             "A new beam table keeper for the device's model.");
    ns["_fbs_cmd_dict"] = op(&fbsCmdDict, "_fbs_cmd_dict", "The fast-beam command set: key -> (command, RspType), a new map each call.");
    ns["getFastParallelMode"] = op(&getFastParallelMode, "getFastParallelMode",
                                   nb::sig("def getFastParallelMode(self) -> orvanta.VYXUtils.RetType"),
                                   "Whether the instrument reports external control (the fast parallel mode) on.");
    // The default is an FBSMode member; modeNumber converts it with int() like any passed value.
    ns["setFastParallelMode"] = op(&setFastParallelMode, "setFastParallelMode", "toEnable"_a,
                                   "fbs_mode"_a = FBSMode::FULL_GAIN_PHASE,
                                   nb::sig("def setFastParallelMode(self, toEnable: bool, fbs_mode: "
                                           "orvanta.VYXPublic.FBSMode | int = "
                                           "orvanta.VYXPublic.FBSMode.FULL_GAIN_PHASE) "
                                           "-> orvanta.VYXUtils.RetType"),
                                   "Switches the instrument's external control; the flag follows an OK reply.");
    ns["eraseFastBeamConfig"] = op(&eraseFastBeamConfig, "eraseFastBeamConfig",
                                   nb::sig("def eraseFastBeamConfig(self) -> orvanta.VYXUtils.RetType"),
                                   "Erases the instrument's beam-pattern store and applies it empty.");
    // Each stub takes one handle per declared parameter after self. setFastBeamGain, for example,
    // has five.
    abstract("getFastBeamGain", [](nb::handle, nb::handle, nb::handle) -> nb::object { notImplemented(); },
             "rf_mode"_a, "beam_id"_a, nb::sig("def getFastBeamGain(self, rf_mode: orvanta.VYXPublic.RFMode | int, "
                                               "beam_id: int) -> orvanta.VYXUtils.RetType"),
             "One gain beam of the table.");
    abstract("getFastBeamPattern", [](nb::handle, nb::handle) -> nb::object { notImplemented(); }, "beam_id"_a,
             nb::sig("def getFastBeamPattern(self, beam_id: int) -> orvanta.VYXUtils.RetType"), "One phase beam of "
                                                                                                "the table.");
    abstract("setFastBeamGain",
             [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) -> nb::object { notImplemented(); },
             "rf_mode"_a, "beam_id"_a, "enable"_a, "com_gain"_a = 0, "ele_gain"_a = 0,
             nb::sig("def setFastBeamGain(self, rf_mode: orvanta.VYXPublic.RFMode | int, beam_id: int, enable: "
                     "bool, com_gain: float = 0, "
                     "ele_gain: float = 0) -> orvanta.VYXUtils.RetType"),
             "Sets one gain beam: enabled, common and element gain in dB.");
    abstract("setFastBeamPatternThetaPhi",
             [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) -> nb::object { notImplemented(); },
             "beam_id"_a, "rf_freq"_a, "theta"_a, "phi"_a,
             nb::sig("def setFastBeamPatternThetaPhi(self, beam_id: int, rf_freq: float, theta: float, phi: float) -> "
                     "orvanta.VYXUtils.RetType"),
             "Sets one phase beam by theta and phi (degrees) at an RF frequency (kHz).");
    abstract("setFastBeamPatternAzEl",
             [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) -> nb::object { notImplemented(); },
             "beam_id"_a, "rf_freq"_a, "azimuth"_a, "elevation"_a,
             nb::sig("def setFastBeamPatternAzEl(self, beam_id: int, rf_freq: float, azimuth: float, elevation: float) "
                     "-> orvanta.VYXUtils.RetType"),
             "Sets one phase beam by azimuth and elevation (degrees) at an RF frequency (kHz).");
    ns["syncFastBeamConfig"] = op(&syncFastBeamConfig, "syncFastBeamConfig",
                                  nb::sig("def syncFastBeamConfig(self) -> orvanta.VYXUtils.RetType"),
                                  "Writes the beam table into the instrument's store; the default reboots inside the bracket.");
    // The list names exactly the six members registered through abstract above.
    return py::plainAbstractBase(m, "BeamSwitchController", "Fast beam switching of a device: listed after Device among its bases.",
                                 ns,
                                 {"_create_beam_pattern_mgr", "getFastBeamGain", "getFastBeamPattern", "setFastBeamGain",
                                  "setFastBeamPatternThetaPhi", "setFastBeamPatternAzEl"});
}

}  // namespace

NB_MODULE(BeamSwitchController, m) {
    py::setUpModule();
    m.doc() = "Fast beam switching shared by the device models: the BeamSwitchController base and the position "
              "marks of a beam-store batch.";
    py::importFoundation();
    // Loading these first registers Device and BeamTableKeeper with nanobind, which the casts and
    // returns here rely on.
    nb::module_::import_("orvanta.vyxdev.device");
    nb::module_::import_("orvanta.vyxdev.BeamTableKeeper");

    py::bindEnum<StartEndEnum>(m, "The position of one beam-store line within a batch of them.");

    // dynamic_attr gives each bracket an instance dict for the attributes wrapsLike sets.
    nb::class_<Bracketed> bracketed(m, "_PatternStoreBracket", nb::dynamic_attr(),
                                    "An operation run inside the beam-pattern store bracket.");
    bracketed.def("__call__", &bracketedCall);
    // Lets the bracket bind like a function when reached through an instance, so bracketedCall
    // receives the device as args[0].
    py::asMethodDescriptor(bracketed);

    m.def(
        "_require_beam_pattern_setup",
        [](nb::object func) {
            // Each decoration makes a new bracket holding its own reference to func.
            nb::object wrapped = nb::cast(Bracketed{func});
            py::wrapsLike(wrapped, func);
            return wrapped;
        },
        "func"_a,
        "Runs the operation after the store is enabled and erased, and always disables and applies the store after it.");

    m.attr("BeamSwitchController") = makeController(m);
}
