#pragma once
// A sequence parameter taken as nanobind takes a std::vector<T>, read from a
// tuple of a list's items that holds their references: converting an item
// runs its __index__ or __float__, which may empty or change the list while
// its items are read (nanobind reads a list's own item array). And a text
// parameter that refuses a str it cannot carry as Python's encoding does.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvanta::py {

template <class T>
struct SequenceSnapshot {
    std::vector<T> value;
};

// A text parameter (T: std::string, or an optional one): a str it cannot
// carry as UTF-8 (one holding lone surrogates) raises the UnicodeEncodeError
// encoding it raises, where nanobind's own caster would call the str a
// mismatched argument.
template <class T>
struct EncodedText {
    T value;
};

// What the kit's wrappers (op, setter, setterWith) take from Python for a
// parameter of type A: a std::vector of anything as its SequenceSnapshot,
// text (optional or not) as EncodedText, every other type as itself. passOn
// gives the operation what it declared.
template <class A>
struct TakenAs {
    using type = A;
};
template <class T, class Alloc>
struct TakenAs<std::vector<T, Alloc>> {
    using type = SequenceSnapshot<T>;
};
template <>
struct TakenAs<std::string> {
    using type = EncodedText<std::string>;
};
template <>
struct TakenAs<std::optional<std::string>> {
    using type = EncodedText<std::optional<std::string>>;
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

// As a std::optional: None is taken, and the signature adds "| None" for
// it (once: the name is the text's alone).
template <class T>
struct has_arg_defaults<orvanta::py::EncodedText<std::optional<T>>> : std::true_type {};

template <class T>
struct EncodedTextName {
    static constexpr auto Name = make_caster<T>::Name;
};
template <class T>
struct EncodedTextName<std::optional<T>> {
    static constexpr auto Name = make_caster<T>::Name;
};

template <class T>
struct type_caster<orvanta::py::EncodedText<T>> {
    using Plain = make_caster<T>;
    NB_TYPE_CASTER(orvanta::py::EncodedText<T>, EncodedTextName<T>::Name)

    // Raises for a str with no UTF-8 form, so not noexcept.
    bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) {
        if (PyUnicode_Check(src.ptr()) && !PyUnicode_AsUTF8AndSize(src.ptr(), nullptr)) throw python_error();
        Plain plain;
        if (!plain.from_python(src, flags, cleanup)) return false;
        value.value = std::move(plain.value);
        return true;
    }
    static handle from_cpp(const orvanta::py::EncodedText<T>& text, rv_policy policy, cleanup_list* cleanup) noexcept {
        return Plain::from_cpp(text.value, policy, cleanup);
    }
};

}  // namespace nanobind::detail
