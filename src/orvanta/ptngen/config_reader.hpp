// Reading the generator's configuration map. The map is outside data: every
// entry is read in the order the computation first needs it, so the first
// faulty entry is the one reported, and every check is made before any
// work. The order and the checks live here once; how one entry is reached
// (an item, an index, a pair unpacked, a number, a count) is the source's:
// the host's own item access for the Python entry, a Value for a C++ caller.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "orvanta/base/value.hpp"
#include "orvanta/ptngen/pattern.hpp"

namespace orvanta::ptngen {

class ConfigNode {
public:
    virtual ~ConfigNode() = default;
    using Ptr = std::unique_ptr<ConfigNode>;
    virtual Ptr item(const char* key) const = 0;  // KeyError when missing
    virtual Ptr index(long i) const = 0;          // IndexError past the end
    // `a, b = node`: exactly two items (ValueError otherwise, TypeError
    // for a node that holds no items).
    virtual std::pair<Ptr, Ptr> unpack2() const = 0;
    // A real number (TypeError for a non-number); finiteness is checked by
    // the reader.
    virtual double number(const char* what) const = 0;
    // A count: an integer of the host's kind (TypeError for a real number).
    virtual std::int64_t count() const = 0;
};

// The configuration as the computation on `path` reads it; raises what the
// first faulty entry raises.
Config readConfig(const ConfigNode& cfg, Path path);
Config readConfig(const Value& cfg, Path path);

// A node over a Value, for callers in C++.
ConfigNode::Ptr valueNode(const Value& v);

}  // namespace orvanta::ptngen
