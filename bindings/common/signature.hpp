// Operations that scripts inspect (inspect.signature, forwarders that copy a
// store operation's signature) need a signature Python can read, which
// nanobind's functions do not offer. `withSignature` puts in place of the
// bound function a plain Python function with the parameter list given, under
// the same name and qualified name, that hands its arguments on. Python reads
// its signature from the function itself, so importing a module that uses
// this loads nothing more.
#pragma once

#include <nanobind/eval.h>
#include <nanobind/nanobind.h>

#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#include <opcode.h>
#endif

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


// A parameter list written as Python prints a signature, "(self, a: str,
// b=1, c=None) -> RetType": names, each with at most an annotation that is a
// name (or None) or a default that is None, True, False or an integer.
struct PlainParam {
    std::string_view name, annotation, value;  // empty: none
};

struct PlainParams {
    std::vector<PlainParam> params;
    std::string_view returns;  // empty: none
};

inline bool isIdentifier(std::string_view s) {
    if (s.empty() || !(std::isalpha((unsigned char)s[0]) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum((unsigned char)c) || c == '_')) return false;
    static constexpr std::array<std::string_view, 35> kKeywords = {
        "False", "None",   "True",    "and",      "as",       "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",      "elif",     "else",   "except", "finally",  "for",
        "from",  "global", "if",      "import",   "in",       "is",     "lambda", "nonlocal", "not",
        "or",    "pass",   "raise",   "return",   "try",      "while",  "with",   "yield"};
    for (std::string_view k : kKeywords)
        if (s == k) return false;
    return true;
}

inline bool isLiteral(std::string_view s) {
    if (s == "None" || s == "True" || s == "False") return true;
    std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || digits.size() > 18) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

inline bool isAnnotation(std::string_view s) { return s == "None" || isIdentifier(s); }

// The list read, when it is written exactly so (parts separated by ", ",
// "name=value" or "name: annotation", " -> " before the result's
// annotation) and Python would take it: nothing else (no "*", "/", *args or
// **kwargs, no repeated name, no parameter without a default after one with
// one).
inline std::optional<PlainParams> readPlainParams(std::string_view text) {
    PlainParams out;
    const std::size_t close = text.find(')');
    if (!text.starts_with('(') || close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
        if (!rest.starts_with(" -> ") || !isAnnotation(rest.substr(4))) return std::nullopt;
        out.returns = rest.substr(4);
    }
    std::string_view list = text.substr(1, close - 1);
    bool defaults = false;
    while (!list.empty()) {
        const std::size_t comma = list.find(", ");
        std::string_view part = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
        if (comma != std::string_view::npos && list.empty()) return std::nullopt;
        PlainParam p;
        if (const std::size_t colon = part.find(": "); colon != std::string_view::npos) {
            p.name = part.substr(0, colon);
            p.annotation = part.substr(colon + 2);
            if (!isAnnotation(p.annotation)) return std::nullopt;
        } else if (const std::size_t eq = part.find('='); eq != std::string_view::npos) {
            p.name = part.substr(0, eq);
            p.value = part.substr(eq + 1);
            if (!isLiteral(p.value)) return std::nullopt;
        } else {
            p.name = part;
        }
        if (!isIdentifier(p.name)) return std::nullopt;
        for (const PlainParam& q : out.params)
            if (q.name == p.name) return std::nullopt;
        if (defaults && p.value.empty()) return std::nullopt;
        defaults = defaults || !p.value.empty();
        out.params.push_back(p);
    }
    if (out.params.size() > 200) return std::nullopt;
    return out;
}

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
// The forwarders of plain parameter lists are made as the compiler makes
// them from "def name(params):\n    return bound(args)\n" (at line `line`
// of the joint source), without its parse and passes: the same code (the
// interpreter's instructions and cache entries, the names, constants and
// locations), the defaults and annotations evaluated as the definition
// evaluates them. tests/test_signature_forwarders.py holds every forwarder
// against the compiler's.
class ForwarderCode {
public:
    explicit ForwarderCode(int firstLine) : line_(firstLine) {}
    // One instruction, with its cache entries, and its place in the source.
    void add(int op, int arg, int caches, int line, int col, int endCol) {
        code_ += char(op);
        code_ += char(arg);
        code_.append(2 * caches, '\0');
        locate(1 + caches, line - line_, col, endCol);
        line_ = line;
    }
    const std::string& code() const { return code_; }
    const std::string& locations() const { return locations_; }

private:
    void varint(unsigned v) {
        for (; v >= 64; v >>= 6) locations_ += char(64 | (v & 63));
        locations_ += char(v);
    }
    // The location table's entry forms: short (same line, near columns),
    // one line (a line below at most two, columns below 128), long.
    void locate(int units, int lineDelta, int col, int endCol) {
        const char first = char(0x80 | (units - 1));
        if (lineDelta == 0 && col < 80 && endCol - col < 16 && endCol >= col) {
            locations_ += char(first | ((col / 8) << 3));
            locations_ += char(((col % 8) << 4) | (endCol - col));
        } else if (lineDelta >= 0 && lineDelta < 3 && col < 128 && endCol < 128) {
            locations_ += char(first | ((10 + lineDelta) << 3));
            locations_ += char(col);
            locations_ += char(endCol);
        } else {
            locations_ += char(first | (14 << 3));
            varint(lineDelta < 0 ? (unsigned(-lineDelta) << 1) | 1 : unsigned(lineDelta) << 1);
            varint(0);
            varint(unsigned(col) + 1);
            varint(unsigned(endCol) + 1);
        }
    }
    std::string code_, locations_;
    int line_;
};

inline nb::object literal(std::string_view s) {
    if (s == "None") return nb::none();
    if (s == "True") return nb::bool_(true);
    if (s == "False") return nb::bool_(false);
    nb::object v = nb::steal(PyLong_FromString(std::string(s).c_str(), nullptr, 10));
    if (!v.is_valid()) throw nb::python_error();
    return v;
}

// A name as the definition reads it: the namespace, then its builtins;
// nothing when neither holds it (then the compiler's path raises as usual).
inline std::optional<nb::object> annotationValue(std::string_view s, nb::dict names) {
    if (s == "None") return nb::none();
    nb::str key(s.data(), s.size());
    PyObject* v = PyDict_GetItemWithError(names.ptr(), key.ptr());
    if (!v && !PyErr_Occurred()) {
        nb::object builtins = nb::getattr(names["__builtins__"], "__dict__", nb::none());
        if (PyDict_Check(builtins.ptr())) v = PyDict_GetItemWithError(builtins.ptr(), key.ptr());
    }
    if (!v) {
        if (PyErr_Occurred()) throw nb::python_error();
        return std::nullopt;
    }
    return nb::borrow(v);
}

// The function "def <name><params>" forwarding to `bound` (a name of
// `names`), defined at `line`; nothing when a name of its annotations is
// not defined.
inline std::optional<nb::object> makeForwarder(const char* name, const PlainParams& p, const std::string& bound,
                                               nb::dict names, int line) {
    if (!isIdentifier(name)) return std::nullopt;
    for (const PlainParam& q : p.params)
        if (q.name == bound) return std::nullopt;  // the call would read the parameter
    const int body = line + 1;
    constexpr int kCall = 11;  // "    return " comes first
    ForwarderCode code(line);
    code.add(RESUME, 0, 0, line, 0, 0);
    int col = kCall + int(bound.size());
    code.add(LOAD_GLOBAL, 1, 5, body, kCall, col);  // NULL + bound
    ++col;                                          // "("
    nb::list varnames;
    for (std::size_t i = 0; i < p.params.size(); ++i) {
        const std::string_view param = p.params[i].name;
        if (i > 0) col += 2;  // ", "
        code.add(LOAD_FAST, int(i), 0, body, col, col + int(param.size()));
        col += int(param.size());
        varnames.append(nb::str(param.data(), param.size()));
    }
    const int end = col + 1;  // ")"
    const int count = int(p.params.size());
    code.add(PRECALL, count, 1, body, kCall, end);
    code.add(CALL, count, 4, body, kCall, end);
    code.add(RETURN_VALUE, 0, 0, body, 4, end);

    nb::str fnName(name);
    nb::object made = nb::steal((PyObject*)PyCode_NewWithPosOnlyArgs(
        count, 0, 0, count, count + 2, CO_OPTIMIZED | CO_NEWLOCALS,
        nb::bytes(code.code().data(), code.code().size()).ptr(), nb::make_tuple(nb::none()).ptr(),
        nb::make_tuple(nb::str(bound.c_str())).ptr(), nb::tuple(varnames).ptr(), nb::tuple().ptr(), nb::tuple().ptr(),
        nb::str("<string>").ptr(), fnName.ptr(), fnName.ptr(), line,
        nb::bytes(code.locations().data(), code.locations().size()).ptr(), nb::bytes("", 0).ptr()));
    if (!made.is_valid()) throw nb::python_error();

    nb::list defaults;
    nb::dict annotations;
    for (const PlainParam& q : p.params) {
        if (!q.annotation.empty()) {
            auto v = annotationValue(q.annotation, names);
            if (!v) return std::nullopt;
            annotations[nb::str(q.name.data(), q.name.size())] = *v;
        }
    }
    if (!p.returns.empty()) {
        auto v = annotationValue(p.returns, names);
        if (!v) return std::nullopt;
        annotations["return"] = *v;
    }
    for (const PlainParam& q : p.params)
        if (!q.value.empty()) defaults.append(literal(q.value));
    nb::object fn = nb::steal(PyFunction_New(made.ptr(), names.ptr()));
    if (!fn.is_valid()) throw nb::python_error();
    if ((defaults.size() && PyFunction_SetDefaults(fn.ptr(), nb::tuple(defaults).ptr()) != 0) ||
        (annotations.size() && PyFunction_SetAnnotations(fn.ptr(), annotations.ptr()) != 0))
        throw nb::python_error();
    return fn;
}
#endif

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
    // Made without the compiler where every list is plain; the source is
    // compiled otherwise, and then it says what a list it cannot take is.
    bool made = false;
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    std::vector<detail::PlainParams> plain;
    for (const SignatureRow& row : rows)
        if (auto p = detail::readPlainParams(row.params)) plain.push_back(std::move(*p));
    if (plain.size() == rows.size()) {
        std::vector<nb::object> ops;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto op = detail::makeForwarder(rows[i].name, plain[i], bounds[i], names, int(2 * i + 1));
            if (!op) break;
            ops.push_back(std::move(*op));
        }
        if (ops.size() == rows.size()) {
            for (std::size_t i = 0; i < rows.size(); ++i) names[rows[i].name] = ops[i];
            made = true;
        }
    }
#endif
    if (!made) {
        std::string source;
        for (std::size_t i = 0; i < rows.size(); ++i)
            source += std::string("def ") + rows[i].name + rows[i].params + ":\n    return " + bounds[i] + "(" +
                      detail::forwardedArguments(rows[i].params) + ")\n";
        nb::exec(nb::str(source.c_str(), source.size()), names);
    }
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
