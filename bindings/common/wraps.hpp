// A wrapper that stands for the function it wraps: the host's
// introspection sees the function's name, qualified name, module,
// documentation, annotations, attributes and parameter list. functools and
// inspect are imported on the first wrapping, not with the package.
#pragma once

#include <nanobind/nanobind.h>

namespace orvanta::py {

namespace nb = nanobind;

// `wrapper` must take attributes (a bound class with nb::dynamic_attr()).
void wrapsLike(nb::handle wrapper, nb::handle func);

}  // namespace orvanta::py
