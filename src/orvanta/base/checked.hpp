// Indexing that stays inside what it indexes. Lists, configuration trees and
// layout lists come from models, scripts and files: an index outside ends the
// operation with the error the host's lists raise, never a read beyond.
//
// Two position rules: the device's own lists (configuration trees, layout
// lists) refuse a negative index, which would otherwise reach another chain's
// or IC's entry; tables read as the host reads them, a negative index
// counting from the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::checked {

[[noreturn, gnu::cold, gnu::noinline]] void indexError();

// i as a position in [0, size); IndexError otherwise, negative ones included.
inline std::size_t position(std::int64_t i, std::size_t size) {
    if (i < 0 || i >= static_cast<std::int64_t>(size)) indexError();
    return static_cast<std::size_t>(i);
}

// i as the host places it: a negative i counts from the end.
inline std::size_t hostPosition(std::int64_t i, std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    return position(i < 0 ? i + n : i, size);
}

// list[i] of a layout or configuration list; anything but a list is out of range too.
inline const Value& item(const Value& list, std::int64_t i) {
    if (!list.isList()) indexError();
    return list.asList()[position(i, list.asList().size())];
}

inline Value& item(Value& list, std::int64_t i) {
    if (!list.isList()) indexError();
    return list.asList()[position(i, list.asList().size())];
}

inline std::int64_t item(const std::vector<std::int64_t>& v, std::int64_t i) { return v[position(i, v.size())]; }

// The refusals of key() and index(), out of line: what is left of either
// on the way that finds its entry is small enough to sit in its caller,
// which walks a tree a step at a time on every chain line.
[[noreturn, gnu::cold, gnu::noinline]] void notAMap(const Value& node);
[[noreturn, gnu::cold, gnu::noinline]] void noKey(std::string_view k);
[[noreturn, gnu::cold, gnu::noinline]] void notAList(const Value& node);

// node[k] and node[i] of a configuration tree, with the errors the host
// raises for a missing key or a node of another kind.
template <class V>
V& key(V& node, std::string_view k) {
    if (!node.isMap()) notAMap(node);
    auto* v = node.find(k);
    if (!v) noKey(k);
    return *v;
}

template <class V>
V& index(V& node, std::int64_t i) {
    if (!node.isList()) notAList(node);
    auto& list = node.asList();
    return list[position(i, list.size())];
}

}  // namespace orvanta::checked
