// orvanta.vyxdev.device: the Device base, device types, bring-up states, the
// class look-up and the custom-calibration guard.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "common/method_descriptor.hpp"
#include "common/release.hpp"
#include "common/creation_args.hpp"
#include "common/args.hpp"
#include "common/enums.hpp"
#include "common/mapping.hpp"
#include "common/module.hpp"
#include "common/value_caster.hpp"
#include "device/device_binding.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/device/device.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::device::CmdEntry;
using orvanta::device::CmdTable;
using orvanta::device::DevLogger;
using orvanta::device::Device;

namespace {

using PyDeviceBase = orvanta::py::device::PyDevice<Device>;

// ---- command table as a mapping ------------------------------------------------

// Python edits a device's table in place while the device's operations read
// it: an access holds the device's lock, waited for without the interpreter
// lock (wait::lock's hook lets go of it; converting entries needs it back).
std::unique_lock<wait::OwnedMutex> holdTable(const CmdTable& t) {
    // A table with no guard gives back an empty lock that owns nothing, so the access goes on
    // unlocked.
    if (!t.guard()) return {};
    return wait::lock(*t.guard());
}

// The table as Python sees it (common/mapping.hpp): key -> (command, RspType).
struct CmdTableMapping {
    using Table = CmdTable;
    // Names the expected key in the error raised when a key of an assigned mapping is not a str.
    static constexpr const char* keyName = "a command key";

    // The mapping helpers lock through holdTable, so they wait on the same lock as assignment and
    // attribute look-up.
    static std::unique_lock<wait::OwnedMutex> hold(const CmdTable& t) { return holdTable(t); }

    // An entry goes out as the tuple (command, RspType member), the same shape fromPython accepts
    // back.
    static nb::tuple toPython(const CmdEntry& e) { return nb::make_tuple(py::fromValue(e.cmd), nb::cast(e.rsp)); }

    // Only a tuple or list is taken: any other type raises TypeError, and a length other than 2
    // raises ValueError, so (cmd,) and (cmd, rsp, extra) both fail.
    static CmdEntry fromPython(nb::handle v) {
        if (!nb::isinstance<nb::tuple>(v) && !nb::isinstance<nb::list>(v))
            throw nb::type_error("a command entry is a pair (command, RspType)");
        if (nb::len(v) != 2) throw nb::value_error("a command entry is a pair (command, RspType)");
        nb::object cmd = v[0];
        CmdEntry e;
        // A str command is kept as its UTF-8 text, while bytes go through the general value
        // conversion. Any other command type is refused.
        if (nb::isinstance<nb::str>(cmd)) e.cmd = Value(py::utf8(cmd));
        else if (nb::isinstance<nb::bytes>(cmd)) e.cmd = py::toValue(cmd);
        else throw nb::type_error("a command must be str or bytes");
        // An empty result means v[1] was not read as an RspType, which raises ValueError rather
        // than storing a default.
        auto rsp = py::enumOrInt<RspType>(v[1]);
        if (!rsp) throw nb::value_error("the reply kind of a command must be an RspType member");
        e.rsp = *rsp;
        return e;
    }
};

// `_cmd_list = mapping`: every entry is converted before the table is held.
void tableAssign(CmdTable& t, nb::handle mapping) {
    // The whole mapping is converted into a separate table first. A bad key or entry raises before
    // the device's table is touched, and the lock is never held while the mapping's own Python
    // code runs.
    CmdTable fresh;
    // Each key is looked up again with mapping[key], so any object that iterates its keys and
    // supports indexing works, not only a dict.
    for (nb::handle key : mapping)
        fresh.set(py::castAs<std::string>(key, CmdTableMapping::keyName, "str"), CmdTableMapping::fromPython(mapping[key]));
    // The replacement happens under the lock, so a reader sees either the old table or the new one
    // whole.
    auto held = holdTable(t);
    t = std::move(fresh);
}

// ---- key callables --------------------------------------------------------------

struct DevCommand {
    // A strong reference to the device object, which keeps the device alive as long as the
    // callable is held.
    nb::object dev;
    std::string key;
};

// Shared by a command callable and _invoke. The key is looked up by the device at call time, so a
// key removed after the callable was made is handled by Device::callKey.
RetType callKey(Device& d, std::string_view key, const Value& arg, nb::handle userDelay) {
    // The delay is converted while the interpreter is still held. DeviceCall then lets go of it
    // and holds the device for the call.
    std::optional<double> delay = py::delayArg(userDelay);
    py::DeviceCall call(d);
    return d.callKey(key, arg, delay);
}

// ---- the custom-calibration guard -------------------------------------------------

struct CalibrationGuard {
    // The undecorated operation, called unchanged when no custom calibration is set.
    nb::object func;
};

// The device is read from the first positional argument. With no positional arguments there is
// nothing to check, and func runs as given.
nb::object guardCall(nb::handle guardObj, nb::args args, nb::kwargs kwargs) {
    const CalibrationGuard& g = nb::cast<const CalibrationGuard&>(guardObj);
    if (args.size() > 0) {
        nb::handle self = args[0];
        std::string name;
        {
            // A script's device class may make either a property.
            py::CallingPython py;
            // An object without the flag counts as not custom-calibrated. The flag goes through
            // ordinary attribute access, so a property or a plain attribute both work.
            nb::object flag = py.getAttrOr(self, nb::str("_is_custom_calibration"), nb::bool_(false));
            if (py.isTrue(flag))
                name = nb::cast<std::string>(py.getAttrOr(g.func, nb::str("__name__"), nb::str("operation")));
        }
        // A non-empty name means the flag was set. From here func never runs.
        if (!name.empty()) {
            Device* d = nullptr;
            // For a real Device the device may give its own refusal result. For any other object,
            // or when the device gives none, the generic refusal below is returned.
            if (nb::try_cast<Device*>(self, d) && d) {
                std::optional<RetType> refused = py::onDevice(*d, [&] { return d->denyWhenCustomCalibration(name); });
                if (refused) return nb::cast(std::move(*refused));
            }
            // For example, a guarded method named setBeam gives ERROR_METHOD_NOT_SUPPORT with the
            // text "setBeam is not allowed with a custom calibration".
            return nb::cast(RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, name + " is not allowed with a custom calibration"));
        }
    }
    // The original positional and keyword arguments are passed on as they came, self included.
    return g.func(*args, **kwargs);
}

// ---- helpers ----------------------------------------------------------------------

nb::object devClassInfo(nb::handle devType) {
    // Python's bool is a subclass of int, so True would otherwise pass as type 1. It is refused
    // explicitly.
    if (PyBool_Check(devType.ptr()) || !PyLong_Check(devType.ptr()))
        throw nb::type_error("dev_type must be an integer");
    auto info = orvanta::device::devClassInfo(nb::cast<std::int64_t>(devType));
    // An unknown device type gives (None, None) rather than raising.
    if (!info) return nb::make_tuple(nb::none(), nb::none());
    // The module is imported by its dotted path at each call. An import that fails raises here,
    // and nothing is cached.
    nb::object module = nb::module_::import_("importlib").attr("import_module")(
        nb::str(info->module.data(), info->module.size()));
    return nb::make_tuple(module, nb::str(info->className.data(), info->className.size()));
}

// None clears the bring-up state. A member, or what enumOrInt accepts, sets it. Anything else
// raises ValueError.
std::optional<DevInitState> stateFromPython(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (auto s = py::enumOrInt<DevInitState>(h)) return s;
    throw nb::value_error("a bring-up state is a DevInitState member or None");
}

// Python logging with the device's "[sn] " in front; %-arguments are kept
// for logging to apply, so the serial number's own "%" is escaped then.
void pyLog(const DevLogger& l, int level, nb::handle msg, nb::args args, nb::kwargs kwargs, bool excInfo) {
    // Each call fetches the logging logger under the device logger's name, so the Python logging
    // configuration decides handlers and levels.
    nb::object logger = nb::module_::import_("logging").attr("getLogger")(l.name());
    std::string prefix = l.prefix();
    // logging applies %-formatting only when there are arguments. For example, with arguments a
    // prefix "[A%1] " becomes "[A%%1] ", while without arguments it is left unchanged.
    if (args.size() > 0) {
        std::string escaped;
        for (char c : prefix) {
            escaped += c;
            if (c == '%') escaped += '%';
        }
        prefix = std::move(escaped);
    }
    nb::object text = nb::str(prefix.c_str(), prefix.size()) + nb::str(msg);
    // exception() asks for the traceback unless the caller passed exc_info themselves.
    if (excInfo && !kwargs.contains("exc_info")) kwargs["exc_info"] = true;
    py::CallingPython py;
    // Builds (level, text, *args) for logger.log. A NULL from the concatenation means a Python
    // error is already set, and it is raised.
    nb::object positional = nb::steal(PySequence_Concat(nb::make_tuple(level, text).ptr(), args.ptr()));
    if (!positional.is_valid()) throw nb::python_error();
    py.callWith(py.getAttr(logger, nb::str("log")), positional, kwargs);
}

using DeviceClass = nb::class_<Device, Object, PyDeviceBase>;

// ---- the module's binders, in the order the module makes its names ----

// Python's logging methods, by the level each logs at.
struct LogMethod {
    const char* name;
    int level;
    bool excInfo;
};
// The levels are those of Python's logging module, DEBUG 10 to CRITICAL 50. exception logs at
// ERROR and adds the traceback.
constexpr LogMethod kLogMethods[] = {{"debug", 10, false},   {"info", 20, false},     {"warning", 30, false},
                                     {"error", 40, false},   {"critical", 50, false}, {"exception", 40, true}};

void bindLogger(nb::module_& m) {
    nb::class_<DevLogger> logger(m, "_DevLogger", "The logger of one device: messages begin with its serial number.");
    logger.def_prop_ro("name", &DevLogger::name);
    // Each entry becomes a method whose lambda captures its LogMethod by value, so every method
    // keeps its own level after the loop.
    for (const LogMethod& lm : kLogMethods)
        logger.def(
            lm.name,
            [lm](const DevLogger& l, nb::handle msg, nb::args a, nb::kwargs k) { pyLog(l, lm.level, msg, a, k, lm.excInfo); },
            "msg"_a, "args"_a, "kwargs"_a);
    // The level check is answered by the device logger itself, not by the Python logger that pyLog
    // uses.
    logger.def("isEnabledFor", [](const DevLogger& l, int level) { return l.enabled(level); }, "level"_a);
}

void bindCommand(nb::module_& m) {
    nb::class_<DevCommand>(m, "_DevCommand", "A registered command key, callable with one argument.")
        .def("__call__",
             [](const DevCommand& c, nb::handle arg, nb::handle userDelay) {
                 // The device is recovered from the stored object on each call, and the argument
                 // is converted before callKey lets go of the interpreter.
                 return callKey(nb::cast<Device&>(c.dev), c.key, py::commandArg(arg), userDelay);
             },
             "arg"_a.none() = nb::none(), "user_delay"_a.none() = nb::none())
        // The callable carries the key's name.
        .def("__getattr__",
             [](const DevCommand& c, std::string_view name) {
                 // __getattr__ runs only after normal look-up fails, and it answers only these two
                 // names, both with the key. For example, a command for key "reset" reports
                 // __name__ as "reset".
                 if (name == "__name__" || name == "__qualname__") return c.key;
                 throw nb::attribute_error(("'_DevCommand' object has no attribute '" + std::string(name) + "'").c_str());
             })
        .def("__repr__", [](const DevCommand& c) { return "<command " + c.key + ">"; });
}

void bindDeviceConstructionAndState(DeviceClass& cls) {
    // Setters that change what the device's operations rely on first convert their argument with
    // the interpreter held, then apply it inside onDevice. The _cmd_list getter returns the live
    // table as a view kept tied to its device, and assigning a mapping replaces the table through
    // tableAssign.
    cls
        .def("__init__",
             [](nb::pointer_and_handle<Device> v, std::string sn, std::string address, std::int64_t devtype,
                std::shared_ptr<Object> connection, DevInterface devinterface) {
                 // connectionArg rejects a non-connection before the device is built.
                 // constructDevice then picks the plain class or the trampoline and runs the
                 // start-up hooks.
                 orvanta::py::device::constructDevice<Device, PyDeviceBase>(
                     v, std::move(sn), std::move(address), devtype, orvanta::py::device::connectionArg(connection),
                     devinterface);
             },
             ORVANTA_CREATION_ARGS_WITH_INTERFACE)
        // ---- attributes
        .def_prop_rw("sn", py::getter(&Device::sn), py::setter(&Device::setSn))
        .def_prop_rw("address", py::getter(&Device::address), py::setter(&Device::setAddress))
        .def_prop_rw("devtype", py::getter(&Device::devtype), py::setter(&Device::setDevtype))
        .def_prop_rw(
            "connection", py::getter(&Device::connection),
            [](Device& d, std::shared_ptr<Object> c) {
                // A wrong connection type raises here, before the device is entered, so the old
                // connection stays.
                auto conn = orvanta::py::device::connectionArg(c);
                py::onDevice(d, [&] { d.setConnection(std::move(conn)); });
            },
            nb::arg("value").none())
        .def_prop_rw("is_web_mode", py::getter(&Device::isWebMode), py::setter(&Device::setWebMode))
        .def_prop_rw("_dev_interface", py::getter(&Device::devInterface), py::setter(&Device::setDevInterface))
        .def_prop_rw("_endian", py::getter(&Device::endian), py::setter(&Device::setEndian))
        .def_prop_rw("_cmd_ending", py::getter(&Device::cmdEnding), py::setter(&Device::setCmdEnding))
        .def_prop_rw(
            "_cmd_list", [](Device& d) -> CmdTable& { return d.cmdList(); },
            [](Device& d, nb::handle mapping) { tableAssign(d.cmdList(), mapping); }, nb::rv_policy::reference_internal)
        .def_prop_rw("_fw_ver", py::getter(&Device::fwVer), py::setter(&Device::setFwVer))
        .def_prop_rw("_fpga_ver", py::getter(&Device::fpgaVer), py::setter(&Device::setFpgaVer), nb::arg("value").none())
        .def_prop_rw(
            "_dev_state", py::getter(&Device::devState),
            [](Device& d, nb::handle s) {
                // Converted first, so a bad state raises without touching the device. None clears
                // it.
                auto state = stateFromPython(s);
                py::onDevice(d, [&] { d.setDevState(state); });
            },
            nb::arg("value").none())
        .def_prop_rw("_dfu_support", py::getter(&Device::dfuSupport), py::setter(&Device::setDfuSupport))
        .def_prop_rw("_fpga_support", py::getter(&Device::fpgaSupport), py::setter(&Device::setFpgaSupport))
        .def_prop_rw("_is_custom_calibration", py::getter(&Device::isCustomCalibration),
                     [](Device& d, nb::handle b) {
                         // The truth of the value is taken in Python terms before the device is
                         // entered.
                         const bool custom = py::truthArg(b);
                         py::onDevice(d, [&] { d.setCustomCalibration(custom); });
                     })
        // A copy: setting `sn` replaces the device's logger meanwhile.
        .def_prop_ro("_logger", py::getter(&Device::logger));
}

void bindDeviceOperations(DeviceClass& cls) {
    cls
        .def("_sendCMD",
             [](Device& d, nb::handle cmdObj, RspType rsp, nb::handle userDelay) {
                 // Command and delay are both converted while the interpreter is held, since
                 // DeviceCall lets go of it. Without rspType, no reply kind is expected
                 // (RSP_NONE).
                 Value cmd = py::commandArg(cmdObj);
                 std::optional<double> delay = py::delayArg(userDelay);
                 py::DeviceCall call(d);
                 return d.sendCMD(cmd, rsp, delay);
             },
             "cmd"_a, "rspType"_a = RspType::RSP_NONE, "user_delay"_a.none() = nb::none())
        .def("_invoke",
             [](Device& d, std::string_view key, nb::handle arg, nb::handle userDelay) {
                 // The same path as calling a command object: _invoke("k", x) matches dev.k(x) for
                 // a registered key.
                 return callKey(d, key, py::commandArg(arg), userDelay);
             },
             "key"_a, "arg"_a.none() = nb::none(), "user_delay"_a.none() = nb::none())
        .def("_checkState", [](const Device& d, DevInitState s) { return py::onDevice(d, [&] { return d.checkState(s); }); },
             "state"_a)
        .def("checkFWVersion", py::op(&Device::checkFWVersion), "min_ver"_a,
             "OK when the firmware version is at least min_ver, else a failure result.")
        .def("checkFPGAVersion", py::op(&Device::checkFPGAVersion), "min_ver"_a,
             "OK when the FPGA version is at least min_ver, else a failure result.")
        .def("checkHWVersion", py::op(&Device::checkHWVersion), "min_list"_a, "check_version"_a.none() = nb::none(),
             "OK when the hardware version (or check_version) meets the minimum in min_list, else a failure result.")
        .def("_getCurrentDevClassInfo",
             [](const Device& d) -> nb::object {
                 // Unlike getDevClassInfo, this gives the module path as text and imports nothing.
                 // A device with no entry gives (None, None).
                 auto info = py::onDevice(d, [&] { return d.currentDevClassInfo(); });
                 if (!info) return nb::make_tuple(nb::none(), nb::none());
                 return nb::make_tuple(nb::str(info->module.data(), info->module.size()),
                                       nb::str(info->className.data(), info->className.size()));
             })
        .def("_convert_azel_to_thetaphi",
             [](const Device&, double az, double el) { return orvanta::device::azElToThetaPhi(az, el); },
             "azimuth"_a, "elevation"_a)
        .def("_convert_thetaphi_to_azel",
             [](const Device&, double theta, double phi) { return orvanta::device::thetaPhiToAzEl(theta, phi); },
             "theta"_a, "phi"_a)
        .def("_get_max_theta_at_phi",
             [](const Device&, double azMax, double elMax, double phi) {
                 // These three conversions ignore the device. They are plain geometry offered as
                 // methods.
                 return orvanta::device::maxThetaAtPhi(azMax, elMax, phi);
             },
             "az_max"_a, "el_max"_a, "phi"_a)
        // A registered key is reached like a method, after every real
        // attribute (so a method of the same name wins).
        .def("__getattr__",
             [](nb::handle self, nb::str name) -> nb::object {
                 // The name's UTF-8 form is borrowed from the str object, and the table is
                 // searched without copying it.
                 Py_ssize_t size = 0;
                 const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
                 if (!utf8) {
                     // A name with no UTF-8 form (a lone surrogate) is no key.
                     PyErr_Clear();
                     // %U formats the str object itself, so the message shows the name even though
                     // it has no UTF-8 form.
                     PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", Py_TYPE(self.ptr())->tp_name,
                                  name.ptr());
                     throw nb::python_error();
                 }
                 std::string_view n(utf8, static_cast<std::size_t>(size));
                 // A name of the form __x__ never reaches the table, so protocol look-ups such as
                 // __len__ are never taken as commands. "____" itself, only 4 characters, is not
                 // counted as one.
                 bool dunder = n.size() > 4 && n.starts_with("__") && n.ends_with("__");
                 // A shell that a restore has not filled yet has no table.
                 if (!dunder && nb::inst_ready(self)) {
                     Device& d = nb::cast<Device&>(self);
                     bool known;
                     {
                         // The lock is held only for the membership test, and it is released
                         // before a Python object is made.
                         auto held = holdTable(d.cmdList());
                         known = d.cmdList().contains(n);
                     }
                     // The callable keeps a strong reference to this device and the key text. It
                     // checks nothing further until it is called.
                     if (known) return nb::cast(DevCommand{nb::borrow(self), std::string(n)});
                 }
                 // The message follows Python's usual wording for a missing attribute.
                 std::string msg = std::string("'") + Py_TYPE(self.ptr())->tp_name + "' object has no attribute '" +
                                   std::string(n) + "'";
                 throw nb::attribute_error(msg.c_str());
             },
             "name"_a)
        .def("__getstate__", [](nb::handle self) { return orvanta::py::device::saveDeviceState(self); })
        .def("__setstate__", [](nb::pointer_and_handle<Device> v, nb::dict state) {
            // Builds an empty shell of the right class, trampoline for a Python subclass, and then
            // sets each saved attribute through normal attribute setting.
            orvanta::py::device::restoreDevice<Device, PyDeviceBase>(v, state);
        });
}

void bindClassLookUp(nb::module_& m) {
    // A registered class stays until _unregisterDevClass is called. getDevClassInfo then reports
    // that class.
    m.def("_registerDevClass", &orvanta::device::registerDevClass, "dev_type"_a, "module"_a, "class_name"_a,
          "Serves a device type with another class (module path, class name) until unregistered.");
    m.def("_unregisterDevClass", &orvanta::device::unregisterDevClass, "dev_type"_a,
          "Gives a device type back its built-in class; False when none was registered.");
    m.def("getDevClassInfo", &devClassInfo, "dev_type"_a,
          nb::sig("def getDevClassInfo(dev_type: VYXDevType | int) -> tuple[types.ModuleType | None, str | None]"),
          "The module holding the class of a device type and the class name; (None, None) for an unknown type.");
}

void bindCalibrationGuard(nb::module_& m) {
    // dynamic_attr lets the guard carry the copied __name__, __doc__ and other attributes, along
    // with __wrapped__.
    nb::class_<CalibrationGuard> guard(m, "_CustomCalibrationGuard", nb::dynamic_attr());
    guard.def("__call__", &guardCall);
    // guardCall expects the device as its first positional argument, which is why the guard must
    // bind like a method when it is reached through an instance.
    orvanta::py::asMethodDescriptor(guard);

    m.def("deny_when_custom_calibration",
          [](nb::object func) {
              // The guard holds a strong reference to func, which keeps it alive as long as the
              // decorated attribute is.
              nb::object guard = nb::cast(CalibrationGuard{func});
              // Only attributes func actually has are copied, so a callable without __qualname__
              // does not fail here.
              for (const char* a : {"__module__", "__name__", "__qualname__", "__doc__"}) {
                  if (nb::hasattr(func, a)) nb::setattr(guard, a, func.attr(a));
              }
              // __wrapped__ lets inspect.signature and inspect.unwrap reach the original function.
              nb::setattr(guard, "__wrapped__", func);
              return guard;
          },
          "func"_a, "Refuses the operation while the device runs with a custom calibration.");
}

}  // namespace

NB_MODULE(device, m) {
    py::setUpModule();
    m.doc() = "The base of every device class (Device), the device types and bring-up states, and the look-up of "
              "a device type's class.";
    py::importFoundation();
    nb::module_::import_("orvanta.VYXCommService");

    py::bindEnum<VYXDevType>(m, "The device types, by model; initDev takes one's value as dev_type.");
    py::bindEnum<DevInitState>(m, "The bring-up states of a device, in order: ST_COMM, ST_DEV_INIT, ST_CALI_TABLE, "
                                  "ST_AAKIT_TABLE, ST_INIT_OK.");

    // _CmdTable is bound before Device, and its mapping behaviour comes from CmdTableMapping, so
    // the table locks and converts entries the same way as the device's own look-ups.
    nb::class_<CmdTable> cmdTable(m, "_CmdTable", "The command table of a device: key -> (command, RspType).");
    py::defMapping<CmdTableMapping>(cmdTable);
    bindLogger(m);
    bindCommand(m);

    // dynamic_attr gives each device a __dict__. Python code can then set its own attributes, and
    // saveDeviceState saves them after the properties.
    DeviceClass cls(m, "Device", nb::dynamic_attr(), "Base of every device class.");
    bindDeviceConstructionAndState(cls);
    // The hooks go on after construction and state, before the other operations, so their names
    // are made in the order the module lists.
    orvanta::py::device::defHooks(cls);
    bindDeviceOperations(cls);

    bindClassLookUp(m);
    bindCalibrationGuard(m);
    m.attr("fromLib") = utils::fromLib();
}
