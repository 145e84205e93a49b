#pragma once
// A sequence parameter taken as nanobind takes a std::vector<T>, read from a
// tuple of a list's items that holds their references: converting an item
// runs its __index__ or __float__, which may empty or change the list while
// its items are read (nanobind reads a list's own item array).
#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace orvanta::py {

template <class T>
struct SequenceSnapshot {
    std::vector<T> value;
};

// What the kit's wrappers (op, setter, setterWith) take from Python for a
// parameter of type A: a std::vector of anything as its SequenceSnapshot,
// every other type as itself. passOn gives the operation what it declared.
template <class A>
struct TakenAs {
    using type = A;
};
template <class T, class Alloc>
struct TakenAs<std::vector<T, Alloc>> {
    using type = SequenceSnapshot<T>;
};
template <class A>
using Taken = typename TakenAs<std::decay_t<A>>::type;
template <class A>
inline constexpr bool kTakenAsSnapshot = !std::is_same_v<Taken<A>, std::decay_t<A>>;
template <class A>
using Param = std::conditional_t<kTakenAsSnapshot<A>, Taken<A>, A>;

template <class A>
decltype(auto) passOn(Param<A>& given) {
    if constexpr (kTakenAsSnapshot<A>) return std::move(given.value);
    else return std::forward<A>(given);
}

}  // namespace orvanta::py

namespace nanobind::detail {

template <class T>
struct type_caster<orvanta::py::SequenceSnapshot<T>> {
    using Whole = make_caster<std::vector<T>>;
    NB_TYPE_CASTER(orvanta::py::SequenceSnapshot<T>, Whole::Name)

    bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
        object held;
        if (PyList_CheckExact(src.ptr())) {
            held = steal(PyList_AsTuple(src.ptr()));
            if (!held.is_valid()) {
                PyErr_Clear();
                return false;
            }
            src = held;
        }
        Whole whole;
        if (!whole.from_python(src, flags, cleanup)) return false;
        value.value = std::move(whole.value);
        return true;
    }
    static handle from_cpp(const orvanta::py::SequenceSnapshot<T>& items, rv_policy policy,
                           cleanup_list* cleanup) noexcept {
        return Whole::from_cpp(items.value, policy, cleanup);
    }
};

}  // namespace nanobind::detail
