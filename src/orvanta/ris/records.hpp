// A module's configuration record read as the host reads it. A record may
// come from a restored controller or a script rather than the controller's
// own module information, so nothing in it is taken on trust: a missing or
// malformed entry fails with the error the host's item access would raise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::ris {

// record[key]
inline const Value& itemOf(const Value& record, std::string_view key) {
    if (!record.isMap()) throw TypeError("'" + record.typeName() + "' object is not subscriptable");
    const Value* found = record.find(key);
    if (!found) throw KeyError(pyfmt::reprText(key));
    return *found;
}

// sequence[i]
inline const Value& indexOf(const Value& sequence, std::size_t i) {
    if (!sequence.isList()) throw TypeError("'" + sequence.typeName() + "' object is not subscriptable");
    if (i >= sequence.asList().size())
        throw Failure("IndexError", sequence.isTuple() ? "tuple index out of range" : "list index out of range");
    return sequence.asList()[i];
}

}  // namespace orvanta::ris
