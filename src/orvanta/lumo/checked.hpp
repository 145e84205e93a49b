// Indexing of configuration lists and layout lists that stays inside them:
// an index outside raises IndexError, as the host's lists do, instead of
// reaching another chain's or IC's entry.
#pragma once

#include <cstdint>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::lumo {

[[noreturn]] inline void indexError() { throw Failure("IndexError", "list index out of range"); }

inline const Value& item(const Value& list, std::int64_t i) {
    if (!list.isList() || i < 0 || i >= static_cast<std::int64_t>(list.asList().size())) indexError();
    return list.asList()[static_cast<std::size_t>(i)];
}

inline Value& item(Value& list, std::int64_t i) {
    if (!list.isList() || i < 0 || i >= static_cast<std::int64_t>(list.asList().size())) indexError();
    return list.asList()[static_cast<std::size_t>(i)];
}

inline std::int64_t item(const std::vector<std::int64_t>& v, std::int64_t i) {
    if (i < 0 || i >= static_cast<std::int64_t>(v.size())) indexError();
    return v[static_cast<std::size_t>(i)];
}

}  // namespace orvanta::lumo
