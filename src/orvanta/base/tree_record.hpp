// A payload that stands for a tree of values and makes it when asked: a
// decoded reply that a script may read now and then, polled far more often
// than it is looked at. Holding one costs one block; printing, JSON and the
// bindings show the tree it makes, exactly as if the tree had been handed
// over.
#pragma once

#include <string>

#include "orvanta/base/value.hpp"

namespace orvanta {

class TreeRecord : public Object {
public:
    // A new tree on every call.
    virtual Value tree() const = 0;

    std::string typeName() const override;
    std::string repr() const override;
};

}  // namespace orvanta
