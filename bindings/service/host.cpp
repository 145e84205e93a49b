// The host the service's core calls back into, and the device objects the
// service hands to Python.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <string>

#include "../common/calling_python.hpp"
#include "../common/checked_cast.hpp"
#include "../common/interrupts.hpp"
#include "../common/value_caster.hpp"
#include "orvanta/device/family.hpp"
#include "service_binding.hpp"

namespace orvanta::servicebind {

namespace {

service::DeviceClass lookUpClass(std::int64_t devType) {
    py::CallingPython py;
    nb::object info = py.callMethod(moduleNamed("orvanta.vyxdev.device"), "getDevClassInfo", devType);
    nb::tuple seq = py.tuple(info);
    if (PyTuple_GET_SIZE(seq.ptr()) != 2) throw nb::value_error("getDevClassInfo must give (module, class name)");
    nb::handle module = PyTuple_GET_ITEM(seq.ptr(), 0), name = PyTuple_GET_ITEM(seq.ptr(), 1);
    service::DeviceClass cls;
    cls.className = text(name);
    cls.moduleText = text(module);
    PyRef moduleRef = ref(module), nameRef = ref(name);
    cls.moduleNames = [moduleRef] {
        py::CallingPython py;
        return text(py.dir(moduleRef->get()));
    };
    cls.construct = [moduleRef, nameRef](const std::string& sn, const std::string& address, std::int64_t type,
                                         std::shared_ptr<comm::DevConnection> conn) {
        py::CallingPython py;
        nb::object devClass = py.getAttr(moduleRef->get(), nameRef->get());
        nb::object obj = py.call(devClass, sn, address, type, std::static_pointer_cast<Object>(conn));
        return py::castAs<std::shared_ptr<device::Device>>(obj, "the registered device class's object", "a Device");
    };
    return cls;
}

// The device's own Python object. A device built in the core is seen as its
// family's class, which the family's module registers: imported before the
// first cast (a family without a module is seen as its base class). Made
// once per device in the table (tableDeviceObject), not per forwarded call.
nb::object deviceObject(const std::shared_ptr<device::Device>& dev) {
    nb::object obj = nb::find(dev.get());
    if (obj.is_valid()) return obj;
    if (const device::Family* family = device::familyOf(dev->devtype()); family && family->factory) {
        try {
            nb::module_::import_(std::string(family->module).c_str());
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        }
    }
    return nb::cast(dev);
}

}  // namespace

service::Host makeHost() {
    service::Host host;
    host.version = nb::cast<std::string>(moduleNamed("orvanta").attr("__version__"));
    host.applyLogging = [] {
        py::CallingPython py;
        nb::object logging = py.callMethod(moduleNamed("orvanta.VYXLogging"), "VYXLogging");
        py.callMethod(logging, "applyLogger");
    };
    host.lookUpClass = &lookUpClass;
    host.print = [](const std::string& line) {
        py::CallingPython py;
        py.callMethod(moduleNamed("builtins"), "print", line);
    };
    host.reportStop = [] {
        py::CallingPython py;
        if (py::restorePendingInterrupt()) py.reportUnraisable(nb::str("OrvantaService teardown").ptr());
    };
    return host;
}

nb::handle tableDeviceObject(OrvantaService& s, const std::shared_ptr<device::Device>& dev,
                             std::shared_ptr<Object>& holder) {
    holder = s.keepHostObject(dev, py::holdingObject(deviceObject(dev)));
    return static_cast<PyObject*>(holder->foreignHandle());
}

}  // namespace orvanta::servicebind
