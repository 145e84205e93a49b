// Device operations that a forwarded call (`service.<op>(sn, ...)`) runs
// straight from the service, past nanobind's dispatcher: for the few an
// application polls in a loop, where the dispatcher's overload loop, its
// type-map search for `self` and the one for the result cost a good part of
// what the binding adds to a round trip. Such an operation is bound as any
// other (defDirect is a .def that also keeps a direct entry beside the bound
// function), so a call on the device itself, its signature and its stubs
// are nanobind's. A forwarded call that finds exactly that function on the
// device's class takes the direct entry; the entry hands back anything it
// would not run exactly as the dispatcher does (a keyword argument, a
// conversion refused, an instance not ready or of another class), and the
// forwarder then calls the bound function, whose dispatcher raises in its
// own words (converting the arguments once more: an argument's own
// __bool__ or __index__ that refused runs again). Header-only: the modules
// that bind such an operation include it.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/raw_calls.hpp"
#include "orvanta/base/ret_type.hpp"

namespace orvanta::py {

namespace nb = nanobind;

struct DirectOp;

// Runs the operation for a call with `nargs` positional arguments after the
// device `self`: true with `result` set (a new reference, or nullptr with the
// Python error set), or false with the operation not run and no error set,
// when the bound function must answer the call itself.
using DirectCall = bool (*)(const DirectOp& op, PyObject* self, PyObject* const* args, std::size_t nargs,
                            PyObject*& result);

struct DirectOp {
    PyObject* function = nullptr;  // strong: the bound function the class was given
    DirectCall call = nullptr;
    const void* data = nullptr;  // the entry's own, kept for the process
};

namespace direct_detail {

// The entries, found by their bound function (held, so its address is never
// another object's). A handful of operations: a small open table, read and
// written under the interpreter lock.
constexpr std::size_t kSlots = 64;

inline std::array<DirectOp, kSlots>& table() {
    static std::array<DirectOp, kSlots> slots{};
    return slots;
}

inline std::size_t slotOf(const PyObject* function) {
    return (reinterpret_cast<std::uintptr_t>(function) >> 4) % kSlots;
}

}  // namespace direct_detail

// The direct entry of a bound function, or nullptr.
inline const DirectOp* directOp(PyObject* function) {
    const auto& slots = direct_detail::table();
    for (std::size_t i = direct_detail::slotOf(function), n = 0; n < direct_detail::kSlots;
         i = (i + 1) % direct_detail::kSlots, ++n) {
        if (slots[i].function == function) return &slots[i];
        if (!slots[i].function) return nullptr;
    }
    return nullptr;
}

inline void addDirectOp(const DirectOp& op) {
    auto& slots = direct_detail::table();
    for (std::size_t i = direct_detail::slotOf(op.function), n = 0; n < direct_detail::kSlots;
         i = (i + 1) % direct_detail::kSlots, ++n) {
        if (!slots[i].function) {
            slots[i] = op;
            Py_INCREF(op.function);
            return;
        }
    }
    throw nb::type_error("too many direct operations");
}

// RetType's bound type, found once instead of in nanobind's type map at
// every result; nullptr until it is bound.
inline PyTypeObject* resultType() {
    static PyTypeObject* type = nullptr;
    if (!type) type = reinterpret_cast<PyTypeObject*>(nb::type<RetType>().ptr());
    return type;
}

// The Python object of the RetType `make()` returns, as nanobind's cast of a
// returned one makes it (an instance holding the value), with the value
// made in the instance itself instead of moved there: the operation writes
// it there (its own lock and the interpreter's let go meanwhile) while
// nothing but this function holds the instance, which is marked ready only
// once the value is whole; one that throws leaves it unready, and dropped.
template <class Make>
PyObject* resultObject(Make&& make) {
    PyTypeObject* type = resultType();
    if (!type) return nb::cast(make()).release().ptr();  // not bound yet: nanobind says why
    nb::object o = nb::inst_alloc(type);
    new (nb::inst_ptr<RetType>(o)) RetType(make());
    nb::inst_mark_ready(o);
    return o.release().ptr();
}

namespace direct_detail {

template <class Extra>
PyObject* defaultOf(const Extra&) {
    return nullptr;
}
template <std::uint32_t F, bool L>
PyObject* defaultOf(const nb::arg_v_t<F, L>& a) {
    return a.value.inc_ref().ptr();  // held for the process, as the entry is
}

template <class Fn, class Sig>
struct Entry;

// A method bound from `Fn` (a lambda taking the class first, as the binding
// kit's op and opWith make them), its parameters annotated by `Extra`.
template <class Fn, class R, class C, class... W>
struct Entry<Fn, R (Fn::*)(C&, W...) const> {
    static constexpr std::size_t N = sizeof...(W);

    struct Data {
        Fn fn;
        PyTypeObject* cls;  // the bound class the function was given to
        std::array<PyObject*, N + 1> defaults;
    };

    template <class... Extra>
    static bool call(const DirectOp& op, PyObject* self, PyObject* const* given, std::size_t nargs,
                     PyObject*& result) {
        const Data& d = *static_cast<const Data*>(op.data);
        // As the dispatcher binds a positional call: no more arguments than
        // parameters, defaults for the rest, None only where accepted.
        constexpr auto flags = nb::detail::arg_flags_static<true, (sizeof...(Extra) > 0), Extra...>(
            static_cast<R (*)(C&, W...)>(nullptr));
        if (nargs > N) return false;
        PyObject* args[N + 1];
        if (!bind<flags>(d, given, nargs, args, std::index_sequence_for<W...>{})) return false;
        // `self` as the dispatcher takes it: an instance of the class, constructed.
        PyTypeObject* type = Py_TYPE(self);
        if (type != d.cls && !PyType_IsSubtype(type, d.cls)) return false;
        if (!nb::inst_ready(self)) return false;
        return run<flags>(d, self, args, result, std::index_sequence_for<W...>{});
    }

    // Each parameter's argument, or its default; false where there is
    // neither, or None where the parameter does not accept it.
    template <auto Flags, std::size_t... I>
    static bool bind(const Data& d, PyObject* const* given, std::size_t nargs, PyObject** args,
                     std::index_sequence<I...>) {
        constexpr auto acceptsNone = static_cast<std::uint32_t>(nb::detail::cast_flags::accepts_none);
        return ((args[I] = I < nargs ? given[I] : d.defaults[I],
                 args[I] && ((Flags.v[I + 1] & acceptsNone) || args[I] != Py_None)) &&
                ...);
    }

    template <auto Flags, std::size_t... I>
    static bool run(const Data& d, PyObject* self, PyObject** args, PyObject*& result, std::index_sequence<I...>) {
        nb::detail::cleanup_list cleanup(self, NB_CTX);
        std::tuple<nb::detail::make_caster<W>...> in;
        // A single overload is tried once, with conversions as its parameters allow.
        const std::uint32_t convert = static_cast<std::uint32_t>(nb::detail::cast_flags::convert);
        const bool converted =
            (std::get<I>(in).from_python(args[I], nb::detail::combine_flags<I + 1, Flags.v[I + 1]>(convert), &cleanup) &&
             ...);
        if (!converted) {
            if (cleanup.used()) cleanup.release();
            return false;
        }
        try {
            C& target = *nb::inst_ptr<std::remove_const_t<C>>(self);
            if constexpr (std::is_same_v<R, RetType>) {
                result = resultObject([&] { return d.fn(target, std::get<I>(in).operator nb::detail::cast_t<W>()...); });
            } else {
                result = nb::detail::make_caster<R>::from_cpp(d.fn(target, std::get<I>(in).operator nb::detail::cast_t<W>()...),
                                                              nb::rv_policy::automatic, &cleanup)
                             .ptr();
            }
        } catch (...) {
            setErrorOfCurrentException();
            result = nullptr;
        }
        if (cleanup.used()) cleanup.release();
        return true;
    }
};

}  // namespace direct_detail

// A .def of `cls` with its docstring that also gives forwarded calls a
// direct entry to it. Every `extra` is a parameter annotation ("name"_a,
// "name"_a = default), one per parameter.
template <class Cls, class Fn, class... Extra>
void defDirect(Cls& cls, const char* name, const char* doc, Fn fn, const Extra&... extra) {
    using E = direct_detail::Entry<Fn, decltype(&Fn::operator())>;
    static_assert((nb::detail::arg_traits<Extra>::is_arg && ...), "parameter annotations only");
    static_assert(sizeof...(Extra) == E::N, "one annotation per parameter");
    cls.def(name, fn, extra..., doc);
    nb::object function = cls.attr("__dict__")[name];
    auto* data = new typename E::Data{fn, reinterpret_cast<PyTypeObject*>(cls.ptr()), {direct_detail::defaultOf(extra)...}};
    addDirectOp({function.ptr(), &E::template call<Extra...>, data});
}

}  // namespace orvanta::py
