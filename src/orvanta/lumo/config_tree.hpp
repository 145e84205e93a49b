// Checked steps into the configuration trees (_ui_config, _dev_config and
// the trees handed to the chain lines): a key the map lacks, an index
// outside the list (negative ones included) or a node of another kind ends
// the operation with the error Python would raise, never a read beyond.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::lumo::tree {

[[noreturn]] inline void indexError() { throw Failure("IndexError", "list index out of range"); }

template <class V>
V& key(V& node, std::string_view k) {
    if (!node.isMap()) throw TypeError(node.typeName() + " indices must be integers or slices, not str");
    auto* v = node.find(k);
    if (!v) throw KeyError("'" + std::string(k) + "'");
    return *v;
}

template <class V>
V& index(V& node, std::int64_t i) {
    if (!node.isList()) throw TypeError("'" + node.typeName() + "' object is not subscriptable by a number");
    auto& list = node.asList();
    if (i < 0 || i >= static_cast<std::int64_t>(list.size())) indexError();
    return list[static_cast<std::size_t>(i)];
}

}  // namespace orvanta::lumo::tree
