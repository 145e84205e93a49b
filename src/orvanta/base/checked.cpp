/*
 * Throws the errors a failed lookup in a Value raises, worded as the host language's IndexError,
 * TypeError and KeyError messages.
 */
#include "orvanta/base/checked.hpp"

namespace orvanta::checked {

void indexError() { throw Failure("IndexError", "list index out of range"); }

void notAMap(const Value& node) { throw TypeError(node.typeName() + " indices must be integers or slices, not str"); }

// The key is quoted, so key a gives 'a'.
void noKey(std::string_view k) { throw KeyError("'" + std::string(k) + "'"); }

void notAList(const Value& node) {
    throw TypeError("'" + node.typeName() + "' object is not subscriptable by a number");
}

}  // namespace orvanta::checked
