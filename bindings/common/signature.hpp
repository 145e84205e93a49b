// Operations that scripts inspect (inspect.signature, forwarders that copy a
// store operation's signature) need a signature Python can read, which
// nanobind's functions do not offer. `withSignature` puts in place of the
// bound function a plain Python function with the parameter list given, under
// the same name and qualified name, that hands its arguments on: the
// compiler makes it from "def <name><params>:\n    return <bound>(...)".
#pragma once

#include <nanobind/eval.h>
#include <nanobind/nanobind.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::py {

namespace nb = nanobind;

namespace detail {

// The argument list that passes each parameter of `params` on:
// "(self, sn: str = 'x', *, fast=False) -> None" gives "self, sn, fast=fast".
inline std::string forwardedArguments(std::string_view params) {
    std::string out;
    bool keywordOnly = false;
    auto addPart = [&](std::string_view part) {
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        std::size_t end = part.find_first_of(":= ");
        std::string_view name = part.substr(0, end);
        if (name.empty() || name == "/") return;
        if (name == "*") {
            keywordOnly = true;
            return;
        }
        if (!out.empty()) out += ", ";
        if (name.starts_with('*')) {
            keywordOnly = keywordOnly || !name.starts_with("**");
            out += name;
        } else if (keywordOnly) {
            out += std::string(name) + "=" + std::string(name);
        } else {
            out += name;
        }
    };
    // The parts between top-level commas inside the outer parentheses;
    // defaults may hold brackets and quoted text.
    int depth = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
        char c = params[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            if (depth++ == 0) start = i + 1;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                addPart(params.substr(start, i - start));
                break;
            }
        } else if (c == ',' && depth == 1) {
            addPart(params.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace detail

// One operation of `owner` to give a signature: its name and its Python
// parameter list with its return annotation, "(self, sn) -> None", and
// its docstring, if any.
struct SignatureRow {
    const char* name;
    const char* params;
    const char* doc = nullptr;
};

// Names in defaults and annotations are looked up in `scope` (the module),
// once. A constructor is given as "__init__", which inspect.signature(cls)
// then reads. The functions of one call are compiled together (the compiler's
// start-up is paid once) and share the namespace they were made in.
inline void withSignatures(nb::handle owner, std::span<const SignatureRow> rows, nb::handle scope) {
    nb::dict names;
    for (auto [k, v] : nb::borrow<nb::dict>(scope.attr("__dict__"))) names[k] = v;
    names["__builtins__"] = nb::module_::import_("builtins");
    std::vector<std::string> bounds;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bounds.push_back("_orvanta_bound_" + std::to_string(i));
        names[bounds[i].c_str()] = owner.attr(rows[i].name);
    }
    std::string source;
    for (std::size_t i = 0; i < rows.size(); ++i)
        source += std::string("def ") + rows[i].name + rows[i].params + ":\n    return " + bounds[i] + "(" +
                  detail::forwardedArguments(rows[i].params) + ")\n";
    nb::exec(nb::str(source.c_str(), source.size()), names);
    const bool method = nb::hasattr(owner, "__qualname__") && !PyModule_Check(owner.ptr());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        nb::object op = names[rows[i].name];
        nb::object bound = names[bounds[i].c_str()];
        op.attr("__module__") = nb::getattr(bound, "__module__", scope.attr("__name__"));
        if (method) op.attr("__qualname__") = nb::str("{}.{}").format(owner.attr("__qualname__"), rows[i].name);
        if (rows[i].doc) op.attr("__doc__") = rows[i].doc;
        nb::setattr(owner, rows[i].name, op);
    }
}

inline void withSignature(nb::handle owner, const char* name, const char* params, nb::handle scope) {
    const SignatureRow row{name, params};
    withSignatures(owner, std::span<const SignatureRow>(&row, 1), scope);
}

}  // namespace orvanta::py
