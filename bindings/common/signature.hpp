// Operations that scripts inspect (inspect.signature, forwarders that copy a
// store operation's signature) need a signature Python can read, which
// nanobind's functions do not offer. `withSignature` puts in place of the
// bound function a thin Python function that calls it and carries the
// parameter list given, under the same name and qualified name.
#pragma once

#include <nanobind/eval.h>
#include <nanobind/nanobind.h>


namespace orvanta::py {

namespace nb = nanobind;

namespace detail {

inline nb::handle signatureKit() {
    static PyObject* kit = [] {
        nb::dict scope;
        scope["__builtins__"] = nb::module_::import_("builtins");
        nb::exec(R"(
import functools, inspect

def signature_of(params, names):
    scope = dict(names)
    exec("def _op" + params + ": pass", scope)
    return inspect.signature(scope["_op"])

def with_signature(fn, sig):
    @functools.wraps(fn, assigned=("__module__", "__name__", "__qualname__"))
    def op(*args, **kwargs):
        return fn(*args, **kwargs)
    op.__signature__ = sig
    return op
)",
                 scope);
        return scope.inc_ref().ptr();
    }();
    return kit;
}

}  // namespace detail

// `params` is a Python parameter list with its return annotation,
// "(self, sn) -> None"; names in defaults and annotations are looked up in
// `scope` (the module), once. A constructor is given as "__init__", which
// inspect.signature(cls) then reads.
inline void withSignature(nb::handle owner, const char* name, const char* params, nb::handle scope) {
    nb::handle kit = detail::signatureKit();
    nb::object sig = kit["signature_of"](params, scope.attr("__dict__"));
    nb::setattr(owner, name, kit["with_signature"](owner.attr(name), sig));
}

}  // namespace orvanta::py
