// AAKitTableManager. Arguments are read while the interpreter is held; each
// operation then lets go of it, since the store works on files and takes its
// own lock. Callbacks take the interpreter again for their call.
#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/calling_python.hpp"
#include "common/release.hpp"
#include "common/checked_cast.hpp"
#include "common/args.hpp"
#include "common/sequence_snapshot.hpp"
#include "common/value_caster.hpp"
#include "common/web_callback.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/tables/aakit_store.hpp"
#include "tables/callbacks.hpp"
#include "tables/registry.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::py::PyCallable;
using orvanta::py::tables::RegisterBinder;
using orvanta::py::tables::resultOf;
using orvanta::tables::AAKitTableManager;

namespace {

using Kits = AAKitTableManager;


// Lets a Python callable serve as the store's kit-list callback. The store calls it from inside
// py::released code, so operator() takes the interpreter again before it touches any Python
// object.
struct PyKitListCallback {
    // Shared, so every copy of the std::function that wraps this adapter holds the same single
    // reference to the callable.
    std::shared_ptr<PyCallable> fn;
    RetType operator()(std::int64_t devtype, std::int64_t totalCh, const std::vector<std::int64_t>& supportDevs) const {
        // Taken first: building the nb::list below and making the call both need the interpreter.
        py::CallingPython py;
        nb::list devs;
        // Each supported device number becomes a Python int in a new list. For example,
        // supportDevs {3, 5} reaches the callable as [3, 5].
        for (std::int64_t d : supportDevs) devs.append(d);
        // The callable gets devtype, totalCh and the list as positional arguments. Its return
        // value is turned into a RetType by resultOf, with "callback" as the label passed along.
        return resultOf(py.call(fn->get(), devtype, totalCh, devs), "callback");
    }
};

// A callback counts when it tests true; a truth test that raises fails the
// call before the store does anything.
bool given(nb::handle fn) { return !fn.is_none() && py::truthArg(fn); }

// Adapts an optional Python callback for the file-writing operations. An empty std::function means
// the store gets no callback.
Kits::FileCallback fileCallback(nb::handle fn) {
    // Any object that tests false (None, 0, an empty list) gives no callback. Because this runs
    // before py::released, a truth test that raises leaves the store untouched.
    if (!given(fn)) return {};
    return py::tables::PyKwargsCallback{std::make_shared<PyCallable>(fn)};
}

// Follows the same truth rule as fileCallback, but wraps the callable for getAAKitList's
// three-argument call.
Kits::KitListCallback kitListCallback(nb::handle fn) {
    if (!given(fn)) return {};
    return PyKitListCallback{std::make_shared<PyCallable>(fn)};
}

// Names that start with _AAKitTableManager__ are the forms Python's private-name mangling produces
// inside a class of that name. Python code that uses the double-underscore attributes from within
// such a class therefore finds these bindings.
void bindAAKit(nb::module_& m) {
    nb::class_<Kits>(m, "AAKitTableManager",
                     "The antenna kits a beamformer may use (spacing, steering limits, phase offsets), by kit name.")
        .def("__init__",
             [](Kits* self, std::int64_t devtype, std::int64_t totalCh, py::Path path, std::int64_t numPolar,
                py::SequenceSnapshot<std::int64_t> supportDev, bool webMode) {
                 // Constructs in place in the storage nanobind gives __init__. The support_dev
                 // snapshot's vector is moved in rather than copied.
                 new (self) Kits(devtype, totalCh, path.get(), numPolar, std::move(supportDev.value), webMode);
             },
             "devtype"_a, "total_ch"_a, "path"_a = "files/", "num_polar"_a = 1,
             "support_dev"_a = std::vector<std::int64_t>(), "is_web_mode"_a = false)
        .def("_getAAKitTablePath",
             [](const Kits& k) -> nb::typed<nb::list, nb::str> {
                 // The store is asked for its paths without the interpreter. The Python list is
                 // built only after the interpreter is held again.
                 const std::vector<std::string> paths = py::released([&] { return k.getAAKitTablePath(); });
                 nb::list out;
                 // Each path goes through py::pathStr on its way into the list, rather than being
                 // appended as a raw std::string.
                 for (const std::string& p : paths) out.append(py::pathStr(p));
                 return out;
             })
        .def("parse", &Kits::parse, py::ReleasedCall(), "Reads the kit files of the files folder.")
        .def("_selectAAKit", py::op(&Kits::selectAAKit), "kitName"_a)
        .def(
            "getAAKitList",
            [](Kits& s, bool forceRefresh, nb::handle callback) {
                // Converted while the interpreter is still held, because the truth test in given()
                // may run Python code.
                auto cb = kitListCallback(callback);
                // cb is captured by reference. It lives until the released call returns, which is
                // all the store needs if it calls back synchronously.
                return py::released([&] { return s.getAAKitList(forceRefresh, cb); });
            },
            "force_refresh"_a = false, "callback"_a.none() = nb::none(),
            nb::sig("def getAAKitList(self, force_refresh: bool = False, callback: collections.abc.Callable[..., "
                    "object] | None = None) -> orvanta.VYXUtils.RetType"),
            "The kits known (read from the files again when force_refresh): RetData is a list of kit names. List "
            "them once before selectAAKit on a fresh store.")
        .def("getAAKitInfo", py::op(&Kits::getAAKitInfo), "kitName"_a.none() = nb::none(),
             "local"_a = false,
             "One kit's record, the selected kit's, or (local, or no kit selected) the whole table: RetData maps "
             "field names to values.")
        .def(
            "_AAKitTableManager__checkAAKitField",
            [](Kits& s, const std::string& fieldName, nb::handle field) {
                // The Python field is turned into a Value before the interpreter is let go. The
                // store then checks only the copy.
                Value v = py::toValue(field);
                return py::released([&] { return s.checkAAKitField(fieldName, v); });
            },
            "field_name"_a, "field"_a.none())
        .def(
            "setAAKitInfo",
            [](Kits& s, const nb::str& kitName, const nb::list& spacing, const nb::list& steeringH,
               const nb::list& steeringV, nb::handle offsetTx, nb::handle offsetRx, std::int64_t custom,
               nb::handle callback, std::optional<std::int64_t> devType,
               py::EncodedText<std::optional<std::string>> newKitName) {
                // The kit name is encoded to UTF-8 here, while kitName is still a live Python str.
                std::string name = py::utf8(kitName);
                // The spacing and steering lists are read into Values first, so a later change to
                // the caller's lists cannot reach the store.
                Value sp = py::toValue(spacing), sh = py::toValue(steeringH), sv = py::toValue(steeringV);
                // The offsets may be None, since the bindings allow it, or a list, or a per-key
                // mapping, as the signature below states.
                Value tx = py::toValue(offsetTx), rx = py::toValue(offsetRx);
                auto cb = fileCallback(callback);
                // All captured locals (name, the five Values, cb) are on this lambda's stack, so
                // they outlive the released call.
                return py::released(
                    [&] { return s.setAAKitInfo(name, sp, sh, sv, tx, rx, custom, cb, devType, newKitName.value); });
            },
            "kitName"_a, "spacing"_a, "steeringH"_a, "steeringV"_a, "offsetTx"_a.none(), "offsetRx"_a.none(),
            "custom"_a = 1, "callback"_a.none() = nb::none(), "dev_type"_a.none() = nb::none(),
            "newKitName"_a.none() = nb::none(),
            nb::sig("def setAAKitInfo(self, kitName: str, spacing: list[float], steeringH: list[float], "
                    "steeringV: list[float], offsetTx: list[float] | dict[str, list[float]] | None, "
                    "offsetRx: list[float] | dict[str, list[float]] | None, custom: int = 1, "
                    "callback: collections.abc.Callable[..., object] | None = None, dev_type: int | None = None, "
                    "newKitName: str | None = None) -> orvanta.VYXUtils.RetType"),
            "Creates or updates a kit after checking its fields: element spacing, steering limits (degrees), "
            "per-channel phase offsets; ERROR_BF_AAKIT when a field is refused.")
        .def(
            "_AAKitTableManager__renameAAKit",
            [](Kits& s, const py::EncodedText<std::string>& oldName, const py::EncodedText<std::string>& newName,
               nb::handle callback) {
                // The callback is converted before release. The EncodedText arguments already hold
                // std::string copies of the names.
                auto cb = fileCallback(callback);
                return py::released([&] { return s.renameAAKit(oldName.value, newName.value, cb); });
            },
            "oldName"_a, "newName"_a, "callback"_a.none() = nb::none())
        .def(
            "deleteAAKitInfo",
            [](Kits& s, const py::EncodedText<std::string>& kitName, nb::handle callback, bool check) {
                // Same order as rename: callback first, then the store call without the
                // interpreter.
                auto cb = fileCallback(callback);
                return py::released([&] { return s.deleteAAKitInfo(kitName.value, cb, check); });
            },
            "kitName"_a, "callback"_a.none() = nb::none(), "check"_a = true,
            nb::sig("def deleteAAKitInfo(self, kitName: str, callback: collections.abc.Callable[..., object] | None = "
                    "None, check: bool = True) -> orvanta.VYXUtils.RetType"),
            "Deletes a custom kit and its file; an official kit is refused with ERROR_BF_AAKIT.")
        .def(
            "saveAAKitFile",
            [](Kits& s, py::EncodedText<std::optional<std::string>> kitName, nb::handle callback, bool check,
               nb::handle context) {
                // Here, as in the other file operations, the callback is resolved under the
                // interpreter before the save.
                auto cb = fileCallback(callback);
                // The context object is converted while the interpreter is held, and only the
                // converted optional goes to the store.
                std::optional<Value> ctx = py::optionalValue(context);
                return py::released([&] { return s.saveAAKitFile(kitName.value, cb, check, ctx); });
            },
            "kitName"_a.none() = nb::none(), "callback"_a.none() = nb::none(), "check"_a = true,
            "context"_a.none() = nb::none(),
            nb::sig("def saveAAKitFile(self, kitName: str | None = None, callback: collections.abc.Callable[..., "
                    "object] | None = None, check: bool = True, context: object | None = None) -> "
                    "orvanta.VYXUtils.RetType"),
            "Writes a kit's file (the selected kit's when no name is given).")
        .def_static("_AAKitTableManager__checkAAKitTimeFormat", &Kits::checkAAKitTimeFormat, "time_str"_a)
        .def("computeAAKitFullName", &Kits::computeAAKitFullName, py::ReleasedCall(), "kitName"_a,
             "The kit's name with the present time stamp appended, as kit files are named.")
        .def_prop_ro("_aakit_name", [](const Kits& s) {
            // Read without the interpreter, since the store takes its own lock and may have to
            // wait for it.
            return py::released([&] { return s.selectedName(); });
        })
        .def_prop_ro("_AAKitTable", [](const Kits& s) {
            // The table is fetched without the interpreter. The returned copy is converted for
            // Python only after the lambda returns.
            return py::released([&] { return s.table(); });
        })
        .def_prop_ro("_num_polarization", &Kits::numPolarization)
        .def_prop_ro("_AAKitTableManager__fieldlimit", &Kits::fieldLimit)
        .def_prop_ro("_AAKitTableManager__defaultDir", &Kits::defaultDir);
}

// A namespace-scope constant. Its constructor runs during static initialisation and hands
// bindAAKit, with the class name, to the registry under kBindAAKit.
const RegisterBinder reg(orvanta::py::tables::kBindAAKit, "AAKitTableManager", bindAAKit);

}  // namespace
