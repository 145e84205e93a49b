// Operations that scripts inspect (inspect.signature, forwarders that copy a
// store operation's signature) need a signature Python can read, which
// nanobind's functions do not offer. `withSignatures` puts in place of the
// bound functions plain Python functions with the parameter lists scripts
// read, under the same names and qualified names, that hand their arguments
// on. Those functions are written in orvanta/_forwarders.py, one builder per
// group, so that Python keeps their bytecode instead of compiling them at
// every import.
#pragma once

#include <nanobind/nanobind.h>

#include <span>

namespace orvanta::py {

namespace nb = nanobind;

// One operation of `owner` to give a signature: its name, and its docstring,
// if any (else the function keeps the one its builder gives it).
struct SignatureRow {
    const char* name;
    const char* doc = nullptr;
};

// `builder` names the function of orvanta._forwarders that makes the
// group's functions from the bound operations of `owner` named in `rows`. A
// constructor is given as "__init__", which inspect.signature(cls) then
// reads.
inline void withSignatures(nb::handle owner, const char* builder, std::span<const SignatureRow> rows,
                           nb::handle scope) {
    nb::dict bound;
    for (const SignatureRow& row : rows) bound[row.name] = owner.attr(row.name);
    nb::dict made = nb::borrow<nb::dict>(nb::module_::import_("orvanta._forwarders").attr(builder)(bound));
    const bool method = nb::hasattr(owner, "__qualname__") && !PyModule_Check(owner.ptr());
    for (const SignatureRow& row : rows) {
        nb::object op = made[row.name];
        op.attr("__module__") = nb::getattr(bound[row.name], "__module__", scope.attr("__name__"));
        op.attr("__qualname__") =
            method ? nb::str("{}.{}").format(owner.attr("__qualname__"), row.name) : nb::str(row.name);
        if (row.doc) op.attr("__doc__") = row.doc;
        nb::setattr(owner, row.name, op);
    }
}

}  // namespace orvanta::py
