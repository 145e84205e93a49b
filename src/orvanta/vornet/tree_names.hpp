// Vornet: the names its trees and lines are keyed by, read on every switch
// and common gain. Names known when compiled are compared by their length
// first and then in place; the names of its two polarisations and of the
// IC modes are read from their enumerations once for the process.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "orvanta/base/checked.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::vornet::names {

template <std::size_t N>
bool is(const std::string& k, const char (&name)[N]) {
    return k.size() == N - 1 && std::memcmp(k.data(), name, N - 1) == 0;
}

// node[name] of a configuration tree, refused as checked::key refuses it.
template <class V, std::size_t N>
V& entry(V& node, const char (&name)[N]) {
    if (!node.isMap()) checked::notAMap(node);
    for (auto& [k, v] : node.asMap())
        if (k.isText() && is(k.asText(), name)) return v;
    checked::noKey(std::string_view(name, N - 1));
}

// node[name of p] for one of the two polarisations.
template <class V>
V& polarisation(V& node, POLARIZATION p) {
    return p == POLARIZATION::HORIZON ? entry(node, "HORIZON") : entry(node, "VERTICAL");
}

// The enumeration's name of a member, as enumName gives it.
template <RegisteredEnum E, std::size_t Count>
std::string_view nameOf(E e) {
    static const std::array<std::string_view, Count> byValue = [] {
        std::array<std::string_view, Count> out{};
        for (std::size_t v = 0; v < Count; ++v) out[v] = enumName(static_cast<E>(v));
        return out;
    }();
    const auto v = static_cast<std::size_t>(e);
    return v < Count ? byValue[v] : enumName(e);
}

inline std::string_view icModeName(ICMode m) { return nameOf<ICMode, 4>(m); }
inline std::string_view polarisationName(POLARIZATION p) { return nameOf<POLARIZATION, 4>(p); }

}  // namespace orvanta::vornet::names
