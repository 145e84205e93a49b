// The few exceptions that leave the core. The bindings turn each into the
// Python exception of the same name.
#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

struct ValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct KeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct AttributeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct OSError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace orvanta
