// Methods whose calls CPython hands straight to a C function
// (METH_FASTCALL | METH_KEYWORDS), for the few operations a script calls
// once per beam in a loop: there nanobind's general path (a dict made for
// **kwargs, the overload loop, a caster per argument) costs more than the
// operation itself. Such a method reads its own arguments through RawArgs,
// with the names, defaults and checks of its signature; a bad call raises
// TypeError naming the function and the argument. Its signature is the
// first line of its docstring ("name($self, a, **kw)\n--\n\n"), which
// CPython gives as __text_signature__ to help() and inspect.signature.
// Header-only: the modules that bind such a method include it.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace orvanta::py {

namespace nb = nanobind;

inline constexpr std::size_t kMaxRawParams = 4;

// What a raw method takes besides self: named parameters, by position or
// keyword, the first `required` of them required; with `moreKeywords`, any
// other keyword too (a **kwargs parameter).
struct RawParams {
    template <std::size_t N>
    constexpr RawParams(std::string_view fn, const char* const (&params)[N], std::size_t req, bool more)
        : function(fn), count(N), required(req), moreKeywords(more) {
        static_assert(N <= kMaxRawParams);
        for (std::size_t i = 0; i < N; ++i) names[i] = params[i];
    }

    std::string_view function;  // as messages name it, and the method's name (NUL-terminated)
    std::array<std::string_view, kMaxRawParams> names{};
    std::size_t count;
    std::size_t required;
    bool moreKeywords;
};

// The parameter names of a RawParams as interned str objects: a keyword of
// a call written in Python is an interned str too, so it is matched by
// pointer. Made once per method, under the interpreter lock, and kept.
class RawNames {
public:
    explicit RawNames(const RawParams& params) {
        for (std::size_t i = 0; i < params.count; ++i) {
            names_[i] = PyUnicode_FromStringAndSize(params.names[i].data(), static_cast<Py_ssize_t>(params.names[i].size()));
            if (!names_[i]) throw nb::python_error();
            PyUnicode_InternInPlace(&names_[i]);
        }
    }
    PyObject* operator[](std::size_t i) const { return names_[i]; }

private:
    std::array<PyObject*, kMaxRawParams> names_{};
};

// The arguments of one call of a raw method, bound to its parameters as
// Python binds a function's. Everything is borrowed from the call, which
// holds it for as long as the method runs.
class RawArgs {
public:
    // Raises TypeError (a thrown nb::type_error, or nb::python_error with
    // the error set) for too many positional arguments, a keyword that
    // names no parameter (without moreKeywords), a parameter or keyword
    // given twice, a keyword that is no str, or a required one missing. A
    // parameter not given is the method's to default.
    RawArgs(const RawParams& params, const RawNames& names, PyObject* const* args, Py_ssize_t nargs,
            PyObject* kwnames);

    // The value given for named parameter i, or nullptr.
    PyObject* operator[](std::size_t i) const { return values_[i]; }

    // The keywords no named parameter took, in the call's order: f(name, value).
    template <class F>
    void forEachMore(F&& f) const {
        for (Py_ssize_t j = 0; j < nkw_; ++j)
            if (!taken(j)) f(PyTuple_GET_ITEM(kwnames_, j), kwvalues_[j]);
    }
    std::size_t moreCount() const { return static_cast<std::size_t>(nkw_) - ntaken_; }
    // Those keywords as a new dict, for Python code that takes **kwargs.
    nb::dict moreDict() const {
        nb::dict d;
        forEachMore([&](PyObject* name, PyObject* value) {
            if (PyDict_SetItem(d.ptr(), name, value) < 0) throw nb::python_error();
        });
        return d;
    }

    // Parameter i as an int: any int, or a float truncated toward zero;
    // TypeError for any other kind or a value beyond 64 bits.
    std::int64_t truncated(std::size_t i) const;

    // Raises TypeError "<function>(): <message>".
    [[noreturn]] void refuse(const std::string& message) const;

private:
    bool taken(Py_ssize_t j) const {
        for (std::size_t t = 0; t < ntaken_; ++t)
            if (taken_[t] == j) return true;
        return false;
    }

    const RawParams& params_;
    PyObject* const* kwvalues_;
    PyObject* kwnames_;
    Py_ssize_t nkw_;
    std::array<PyObject*, kMaxRawParams> values_{};
    std::array<Py_ssize_t, kMaxRawParams> taken_{};  // keyword positions the named parameters took
    std::size_t ntaken_ = 0;
};

namespace raw_detail {

// Whether two keywords (str objects) are the same name.
inline bool sameKeyword(PyObject* a, PyObject* b) { return a == b || PyUnicode_Compare(a, b) == 0; }

[[noreturn]] NB_NOINLINE inline void typeError(std::string_view function, const std::string& rest) {
    throw nb::type_error((std::string(function) + rest).c_str());
}

// The same, naming a keyword as given (any str, even one with no UTF-8 form).
[[noreturn]] NB_NOINLINE inline void keywordError(std::string_view function, const char* what, PyObject* name) {
    PyErr_Format(PyExc_TypeError, "%s() %s '%U'", function.data(), what, name);
    throw nb::python_error();
}

inline std::string plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace raw_detail

inline RawArgs::RawArgs(const RawParams& params, const RawNames& names, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames)
    : params_(params), kwvalues_(args + nargs), kwnames_(kwnames), nkw_(kwnames ? PyTuple_GET_SIZE(kwnames) : 0) {
    using raw_detail::typeError;
    const std::size_t given = static_cast<std::size_t>(nargs);
    if (given > params.count)
        typeError(params.function, "() takes " + raw_detail::plural(params.count, "positional argument") + " but " +
                                       std::to_string(given) + (given == 1 ? " was" : " were") + " given");
    for (std::size_t i = 0; i < given; ++i) values_[i] = args[i];
    for (Py_ssize_t j = 0; j < nkw_; ++j) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, j);
        if (!PyUnicode_Check(name)) typeError(params.function, "() keywords must be strings");
        // CPython refuses a keyword repeated in the call itself; a caller
        // from C may still hand one over twice.
        for (Py_ssize_t k = 0; k < j; ++k)
            if (raw_detail::sameKeyword(PyTuple_GET_ITEM(kwnames, k), name))
                raw_detail::keywordError(params.function, "got multiple values for keyword argument", name);
        std::size_t i = 0;
        while (i < params.count && !raw_detail::sameKeyword(names[i], name)) ++i;
        if (i == params.count) {
            if (!params.moreKeywords)
                raw_detail::keywordError(params.function, "got an unexpected keyword argument", name);
            continue;
        }
        if (values_[i])
            typeError(params.function, "() got multiple values for argument '" + std::string(params.names[i]) + "'");
        values_[i] = kwvalues_[j];
        taken_[ntaken_++] = j;
    }
    for (std::size_t i = 0; i < params.required; ++i)
        if (!values_[i])
            typeError(params.function, "() missing required argument '" + std::string(params.names[i]) + "' (pos " +
                                           std::to_string(i + 1) + ")");
}

inline void RawArgs::refuse(const std::string& message) const { raw_detail::typeError(params_.function, "(): " + message); }

inline std::int64_t RawArgs::truncated(std::size_t i) const {
    PyObject* o = values_[i];
    const auto name = [&] { return std::string(params_.names[i]); };
    if (PyLong_Check(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow) refuse(name() + " does not fit in 64 bits");
        return v;
    }
    if (PyFloat_Check(o)) {
        const double d = PyFloat_AS_DOUBLE(o);
        // Beyond the integers a C++ operation takes, or no number at all (NaN).
        if (!(d > -9.2e18 && d < 9.2e18)) refuse(name() + " must be a finite float within 64-bit integers");
        return static_cast<std::int64_t>(d);
    }
    refuse(name() + " must be int or float, not " + Py_TYPE(o)->tp_name);
}

// ---- the method itself --------------------------------------------------------------

// Sets the Python error of the exception being handled, as a function bound
// by nanobind would: a Python error as it stands, anything else through the
// translators the modules registered (the core's errors become the Python
// exceptions of their names). Call from inside a catch block only.
NB_NOINLINE inline void setErrorOfCurrentException() noexcept {
    std::exception_ptr failure;
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    // nanobind's translators run for a function it bound: one that throws
    // what it is handed. Made once, under the interpreter lock; each call
    // takes the exception left for it on its own thread.
    static thread_local std::exception_ptr pending;
    static PyObject* const rethrow =
        nb::cpp_function([] { std::rethrow_exception(std::exchange(pending, nullptr)); }).release().ptr();
    pending = std::move(failure);
    PyObject* none = PyObject_CallNoArgs(rethrow);
    if (none) {
        Py_DECREF(none);
        PyErr_SetString(PyExc_SystemError, "a failure could not be translated");
    }
}

// The C function of a raw method: binds the call to `Params`, then runs
// `Body(self, args)`, which returns the result and may throw.
template <const RawParams& Params, nb::object (*Body)(nb::handle, const RawArgs&)>
PyObject* rawMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    try {
        static const RawNames names(Params);
        const RawArgs bound(Params, names, args, nargs, kwnames);
        return Body(self, bound).release().ptr();
    } catch (...) {
        setErrorOfCurrentException();
        return nullptr;
    }
}

// The table entry of a raw method; `doc` starts with its signature line
// ("name($self, a, **kw)\n--\n\n"). Kept by the caller for the life of the
// class (a static): the method descriptor points into it.
template <const RawParams& Params, nb::object (*Body)(nb::handle, const RawArgs&)>
PyMethodDef rawMethodDef(const char* doc) {
    return {Params.function.data(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&rawMethod<Params, Body>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

// Puts a raw method in a bound class as CPython's own method descriptor,
// which checks that self is an instance of the class and which the
// interpreter calls without making a bound method first.
inline void defRawMethod(nb::handle cls, PyMethodDef& def) {
    nb::object descr = nb::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def));
    if (!descr.is_valid()) throw nb::python_error();
    nb::setattr(cls, def.ml_name, descr);
}

}  // namespace orvanta::py
