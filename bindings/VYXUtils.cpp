// orvanta.VYXUtils: the result object, reply kinds, scan modes, versions and
// the process-wide helpers.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <unordered_set>

#include "common/release.hpp"
#include "common/args.hpp"
#include "common/checked_cast.hpp"
#include "common/enums.hpp"
#include "common/module.hpp"
#include "common/sequence_snapshot.hpp"
#include "common/value_caster.hpp"
#include "interp/interp.hpp"
#include "orvanta/base/decimal.hpp"
#include "orvanta/base/files.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/base/ver.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;

namespace {

// A message holding lone surrogates is kept, in the core's form of them.
std::optional<std::string> msgFromPython(nb::handle msg) {
    if (msg.is_none()) return std::nullopt;
    if (nb::isinstance<nb::str>(msg)) return py::coreText(msg);
    return py::coreText(nb::str(msg));
}

std::optional<nb::str> msgToPython(const std::optional<std::string>& msg) {
    if (!msg) return std::nullopt;
    return nb::borrow<nb::str>(py::strOf(*msg));
}

// sys.getsizeof of the object, plus its items for dicts, lists, tuples and
// sets. A container met again on the way down is counted once more but not
// entered, so a value that holds itself ends; one nested deeper than a value
// may be raises RecursionError, as the interpreter's own walk would.
Py_ssize_t deepSize(nb::handle obj, std::unordered_set<PyObject*>& path) {
    static PyObject* getsizeof = nb::module_::import_("sys").attr("getsizeof").inc_ref().ptr();
    Py_ssize_t size = nb::cast<Py_ssize_t>(nb::handle(getsizeof)(obj));
    PyObject* o = obj.ptr();
    bool dict = PyDict_Check(o);
    if (!dict && !PyList_Check(o) && !PyTuple_Check(o) && !PyAnySet_Check(o)) return size;
    if (path.count(o)) return size;
    if (path.size() >= Value::kMaxDepth) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while sizing an object");
        throw nb::python_error();
    }
    path.insert(o);
    for (nb::handle item : py::itemsOf(obj)) {
        if (dict) size += deepSize(PyTuple_GET_ITEM(item.ptr(), 0), path) + deepSize(PyTuple_GET_ITEM(item.ptr(), 1), path);
        else size += deepSize(item, path);
    }
    path.erase(o);
    return size;
}

// Comparisons take another VER only; anything else lacks the field `ver`.
const VER& otherVER(nb::handle other) {
    if (!nb::isinstance<VER>(other)) {
        std::string type = nb::cast<std::string>(other.type().attr("__name__"));
        throw nb::attribute_error(("'" + type + "' object has no attribute 'ver'").c_str());
    }
    return nb::cast<const VER&>(other);
}

struct UtilsClass {};

// The name of the Python function calling in: inspect.currentframe() called
// from here is the caller's frame (this call makes none of its own); None
// where the interpreter keeps no frames.
std::string callerName() {
    nb::object frame = nb::module_::import_("inspect").attr("currentframe")();
    if (frame.is_none()) return {};
    return nb::cast<std::string>(frame.attr("f_code").attr("co_name"));
}

}  // namespace

NB_MODULE(VYXUtils, m) {
    py::setUpModule();
    m.doc() = "The result of every operation (RetType), the version comparator (VER) and the package's shared "
              "helpers.";
    nb::module_::import_("orvanta.VYXPublic");

    nb::class_<Object>(m, "_CoreObject");

    nb::class_<RetTypeBase>(m, "_RetTypeBase")
        .def(nb::init<RetCode>(), "ret"_a = RetCode::OK)
        .def_prop_ro("name", &RetTypeBase::name)
        .def_prop_ro("value", &RetTypeBase::value);

    // Made and dropped once per operation: a few dropped instances are kept
    // (mapped and allocated) and made anew in place.
    nb::class_<RetType, RetTypeBase>(m, "RetType", nb::pooled(),
                                     "The result of an operation: RetCode (OK or what went wrong), RetMsg (text or "
                                     "None) and RetData (the payload, or None).")
        .def("__init__",
             [](RetType* self, RetCode ret, nb::handle msg, Value data) {
                 new (self) RetType(ret, msgFromPython(msg), std::move(data));
             },
             "ret"_a = RetCode::OK, "msg"_a = nb::none(), "data"_a = nb::none())
        .def_rw("RetCode", &RetType::code)
        .def_prop_rw(
            "RetMsg", [](const RetType& r) { return msgToPython(r.msg); },
            [](RetType& r, nb::handle msg) { r.msg = msgFromPython(msg); }, nb::arg("value").none())
        .def_prop_rw(
            "RetData", [](const RetType& r) { return py::fromValue(r.data); },
            [](RetType& r, Value v) { r.data = std::move(v); }, nb::arg("value").none())
        .def("__str__", [](const RetType& r) { return nb::borrow<nb::str>(py::strOf(r.str())); })
        .def("toJson", &RetType::toJson, "The result as JSON text.")
        // The text as the core holds it: what json.dumps(ensure_ascii=False)
        // writes may hold lone surrogates, which json.loads reads.
        .def("reload", [](RetType& r, nb::str value) { r.reload(py::coreText(value)); }, "value"_a,
             "Fills the result from JSON text, as toJson writes it.");

    py::bindEnum<RspType>(m);
    py::bindEnum<ScanMode>(m, "Device scanning parameters (deprecated since v2.0.0)");

    nb::class_<VER>(m, "VER", "A version comparator.")
        .def("__init__",
             [](VER* self, nb::handle ver, bool excludeZeroPatch) {
                 if (ver.is_none()) new (self) VER(std::nullopt, excludeZeroPatch);
                 else if (nb::isinstance<VER>(ver)) new (self) VER(nb::cast<const VER&>(ver), excludeZeroPatch);
                 else new (self) VER(nb::cast<std::string>(nb::str(ver)), excludeZeroPatch);
             },
             "ver"_a = nb::none(), "exclude_zero_patch"_a = true)
        .def("__str__", &VER::str)
        .def("__repr__", [](const VER& v) { return "VER('" + v.str() + "')"; })
        .def_prop_ro("ver",
                     [](const VER& v) {
                         nb::typed<nb::list, nb::int_> out;
                         for (const auto& n : v.numbers()) {
                             const std::string text = (n.negative ? "-" : "") + n.digits;
                             PyObject* number = PyLong_FromString(text.c_str(), nullptr, 10);
                             if (!number) throw nb::python_error();
                             out.append(nb::steal(number));
                         }
                         return out;
                     })
        .def_prop_ro("_ver_s", [](const VER& v) { return v.textParts(); })
        .def("__lt__", [](const VER& a, nb::handle b) { return a < otherVER(b); }, "other"_a.none())
        .def("__le__", [](const VER& a, nb::handle b) { return a <= otherVER(b); }, "other"_a.none())
        .def("__eq__", [](const VER& a, nb::handle b) { return a == otherVER(b); }, "other"_a.none())
        .def("__ne__", [](const VER& a, nb::handle b) { return a != otherVER(b); }, "other"_a.none())
        .def("__gt__", [](const VER& a, nb::handle b) { return a > otherVER(b); }, "other"_a.none())
        .def("__ge__", [](const VER& a, nb::handle b) { return a >= otherVER(b); }, "other"_a.none());
    // Saved as the text that rebuilds the same parts and numbers: a zero
    // fourth number left out of the text comes back through the flag.
    m.attr("VER").attr("__reduce__") = nb::cpp_function(
        [](nb::handle self) {
            const VER& v = nb::cast<const VER&>(self);
            std::string text;
            for (std::size_t i = 0; i < v.textParts().size(); ++i) {
                if (i) text += '.';
                text += v.textParts()[i];
            }
            bool dropped = v.numbers().size() > v.textParts().size();
            if (dropped) text += ".0";
            return nb::make_tuple(self.type(), nb::make_tuple(text, dropped));
        },
        nb::is_method());
    // Equality is defined only against another VER, so the value is not hashable.
    m.attr("VER").attr("__hash__") = nb::none();

    // The shared number formatter, reachable so tests can hold it against Python.
    m.def(
        "_interp_mechanisms",
        [] {
            namespace interp = py::interp;
            nb::dict d;
            for (auto mech : {interp::Mechanism::GilWatch, interp::Mechanism::DirectLogWriter, interp::Mechanism::LevelWatch})
                d[interp::name(mech)] = interp::enabled(mech);
            return d;
        },
        "The interpreter-specific mechanisms (bindings/interp/) and whether each runs in this process (for tests).");
    m.def("_fmt_repr", [](Value v) { return pyfmt::repr(v); }, "value"_a.none());
    m.def("_fmt_fixed", &pyfmt::fixed, "x"_a, "precision"_a, "width"_a = 0);
    m.def("_fmt_round", &pyfmt::round, "x"_a, "ndigits"_a);
    m.def("_fmt_round_int", &pyfmt::roundHalfEven, "x"_a);
    // The exact decimal sum, held against Python's decimal module: 0 plus each
    // term in turn, as (text, nearest double).
    m.def("_decimal_sum", [](const py::SequenceSnapshot<std::string>& terms, int precision) {
        decimal::Decimal sum;
        for (const std::string& t : terms.value) sum = sum.plus(decimal::Decimal::parse(t), precision);
        return nb::make_tuple(sum.text(), sum.toDouble());
    }, "terms"_a, "precision"_a = decimal::Decimal::kPrecision);
    // The shared text helpers, held against Python's str and bytes the same way.
    m.def("_text_strip", [](nb::bytes b) {
        std::string_view s(b.c_str(), b.size());
        std::string_view t = orvanta::text::trim(s);
        return nb::bytes(t.data(), t.size());
    }, "data"_a);
    m.def("_text_utf8_error", [](nb::bytes b) { return orvanta::text::utf8Error(std::string_view(b.c_str(), b.size())); },
          "data"_a);
    // The file helpers of the table stores, reachable so tests can try them on names and folders.
    m.def("_files_path_inside", &orvanta::files::pathInside, "folder"_a, "name"_a);
    m.def("_files_write_atomic", [](const std::string& path, nb::bytes b) {
        std::string content(b.c_str(), b.size());
        py::Released release;
        orvanta::files::writeAtomic(path, content);
    }, "path"_a, "data"_a);

    nb::class_<UtilsClass>(m, "_Utils")
        .def_prop_ro_static("fromLib", [](nb::handle) { return utils::fromLib(); })
        .def_prop_ro_static("funcName", [](nb::handle) { return utils::funcNameTag(); })
        .def_prop_ro_static("root", [](nb::handle) { return py::pathStr(utils::getRoot()); })
        .def_prop_ro_static("files_dir", [](nb::handle) { return py::pathStr(utils::getFilesDir()); })
        .def_prop_ro_static("log_dir", [](nb::handle) { return py::pathStr(utils::getLogDir()); })
        .def_static("_setFuncName", [](std::string name) { utils::setFuncName(std::move(name)); }, "name"_a)
        .def_static("_getFuncName", []() { return utils::getFuncName(callerName()); })
        .def_static("_get_deep_size", [](nb::handle obj) {
            std::unordered_set<PyObject*> path;
            return deepSize(obj, path);
        }, "obj"_a)
        .def_static("_initRoot",
                    [](nb::handle path, nb::handle filesDir, nb::handle logDir) {
                        utils::initRoot(py::pathOrNone(path), py::pathOrNone(filesDir), py::pathOrNone(logDir));
                    },
                    "path"_a = nb::none(), "files_dir"_a = nb::none(), "log_dir"_a = nb::none())
        .def_static("_get_root", [] { return py::pathStr(utils::getRoot()); })
        .def_static("_get_files_dir", [] { return py::pathStr(utils::getFilesDir()); })
        .def_static("_get_log_dir", [] { return py::pathStr(utils::getLogDir()); });
}
