/*
 * Names and prints the record by building a fresh tree on each call.
 */
#include "orvanta/base/tree_record.hpp"

#include "orvanta/base/pyfmt.hpp"

namespace orvanta {

std::string TreeRecord::typeName() const { return tree().typeName(); }

std::string TreeRecord::repr() const { return pyfmt::repr(tree()); }

}  // namespace orvanta
