#include "common/calling_python.hpp"
#include "common/release.hpp"
#include "ptngen/config.hpp"

#include <string>

#include "orvanta/base/errors.hpp"
#include "orvanta/ptngen/config_reader.hpp"

namespace orvanta::py::ptngen {

namespace core = orvanta::ptngen;

namespace {

nb::object item(nb::handle container, const char* key) {
    PyObject* v = PyObject_GetItem(container.ptr(), nb::str(key).ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::object index(nb::handle container, long i) {
    PyObject* v = PyObject_GetItem(container.ptr(), nb::int_(i).ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

struct Pair {
    nb::object first, second;
};

// `a, b = value`: exactly two items of any iterable, as the host unpacks.
Pair unpack2(nb::handle value) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            throw TypeError(std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name + " object");
        }
        throw nb::python_error();
    }
    nb::object iter = nb::steal(it);
    nb::object got[3];
    int n = 0;
    for (; n < 3; ++n) {
        PyObject* v = PyIter_Next(iter.ptr());
        if (!v) {
            if (PyErr_Occurred()) throw nb::python_error();
            break;
        }
        got[n] = nb::steal(v);
    }
    if (n < 2) throw ValueError("not enough values to unpack (expected 2, got " + std::to_string(n) + ")");
    if (n > 2) throw ValueError("too many values to unpack (expected 2)");
    return {got[0], got[1]};
}

// A count that loops and arrays are made with: an integer of the host's
// kind (a real number is refused with TypeError, as a loop refuses it).
std::int64_t count(nb::handle v) {
    nb::object idx = nb::borrow(v);
    if (!PyLong_Check(v.ptr())) {
        py::CallingPython py;
        idx = py.index(v);
    }
    int overflow = 0;
    long long c = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    if (c == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) return core::kMaxElements + 1;  // refused as too large
    if (overflow < 0) return -1;                      // refused as negative
    return c;
}

bool truth(nb::handle v) {
    py::CallingPython py;
    return py.isTrue(v);
}

void load(const char* module) {
    PyObject* m = PyImport_ImportModule(module);
    if (!m) throw nb::python_error();
    Py_DECREF(m);
}

}  // namespace

double number(nb::handle v, const char* what) {
    PyObject* o = v.ptr();
    double d;
    if (PyFloat_Check(o)) {
        d = PyFloat_AS_DOUBLE(o);
    } else {
        PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
        if (!PyLong_Check(o) && !(nm && (nm->nb_float || nm->nb_index)))
            throw TypeError(std::string(what) + " must be a number, not '" + Py_TYPE(o)->tp_name + "'");
        d = PyFloat_AsDouble(o);
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    }
    core::checkFinite(d, what);
    return d;
}

namespace {

// One entry of the caller's map, reached with the host's own item access and
// unpacking.
class HostNode : public core::ConfigNode {
public:
    explicit HostNode(nb::object v) : v_(std::move(v)) {}
    Ptr item(const char* key) const override { return std::make_unique<HostNode>(ptngen::item(v_, key)); }
    Ptr index(long i) const override { return std::make_unique<HostNode>(ptngen::index(v_, i)); }
    std::pair<Ptr, Ptr> unpack2() const override {
        Pair p = ptngen::unpack2(v_);
        return {std::make_unique<HostNode>(p.first), std::make_unique<HostNode>(p.second)};
    }
    double number(const char* what) const override { return ptngen::number(v_, what); }
    std::int64_t count() const override { return ptngen::count(v_); }

private:
    nb::object v_;
};

}  // namespace

core::Config readConfig(nb::handle cfg, core::Path path) {
    return core::readConfig(HostNode(nb::borrow(cfg)), path);
}

std::vector<std::uint8_t> bitsOf(nb::handle ptnConfig, bool usingNumpy, bool plot, core::Config* readBack) {
    // The vectorised path is computed here as well; the array library is
    // loaded by name all the same, so callers that fall back without it (and
    // say so in their log) still see it missing.
    if (usingNumpy) load("numpy");
    if (plot) load("matplotlib.pyplot");  // a debugging aid; nothing is drawn
    const core::Path path = usingNumpy ? core::Path::Vectorised : core::Path::Plain;
    const core::Config c = readConfig(ptnConfig, path);
    if (readBack) *readBack = c;
    py::Released release;
    return core::computeBits(c, path);
}

nb::object calc(nb::handle ptnConfig, nb::handle usingNumpy, nb::handle plot) {
    const bool vectorised = truth(usingNumpy);
    const bool plotting = truth(plot);
    core::Config c;
    const std::vector<std::uint8_t> bits = bitsOf(ptnConfig, vectorised, plotting, &c);
    const std::int64_t modules = c.modulesX * c.modulesY;
    nb::object zero = nb::int_(0), one = nb::int_(1);
    // The lists made here hold only ints: no collection during the build
    // can free anything, so the collector waits until it is done.
    struct CollectorPause {
        int wasEnabled = PyGC_Disable();
        ~CollectorPause() {
            if (wasEnabled) PyGC_Enable();
        }
    } pause;
    nb::list out = nb::steal<nb::list>(PyList_New(modules));
    if (!out.is_valid()) throw nb::python_error();
    // The cells are the shared 0 and 1, each stored with the reference it takes.
    PyObject* const cell[2] = {zero.ptr(), one.ptr()};
    const std::uint8_t* rowBits = bits.data();
    for (std::int64_t i = 0; i < modules; ++i) {
        PyObject* matrix = PyList_New(c.rowCnt);
        if (!matrix) throw nb::python_error();
        PyList_SET_ITEM(out.ptr(), i, matrix);
        for (std::int64_t r = 0; r < c.rowCnt; ++r, rowBits += c.colCnt) {
            PyObject* row = PyList_New(c.colCnt);
            if (!row) throw nb::python_error();
            for (std::int64_t k = 0; k < c.colCnt; ++k) PyList_SET_ITEM(row, k, Py_NewRef(cell[rowBits[k]]));
            PyList_SET_ITEM(matrix, r, row);
        }
    }
    return out;
}

}  // namespace orvanta::py::ptngen
