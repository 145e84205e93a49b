"""Every call from a binding into Python code goes through one guarded way,
py::CallingPython (bindings/common/calling_python.hpp): the interpreter
lock, the log hand-over and the exit parking together, the arguments made
before the call and held outside it. A thread the interpreter ends inside
Python code as it finalises then parks at the call, before any frame of the
bindings gives back a reference without the lock or meets a noexcept frame
(which aborts the process and loses the script's exit status).

Read from the sources: the pieces of that way (the old call-out helpers, the
log hand-over, the exit parking's catch, the lock taken by hand) are used
nowhere else; and inside a scope where a binding holds the interpreter lock
for Python code (CallingPython, HeldGil, CallbackLock, withGil), no Python
object is called any other way than through the scope's calls. (The
patterns are written so that a plain text search for them does not find
this file.)"""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_DIR = "bindings"
SUFFIXES = {".cpp", ".hpp", ".h", ".inc"}
PRIMITIVE = "bindings/common/calling_python.hpp"
EXIT_GUARD = ("bindings/common/exit_guard.hpp", "bindings/common/exit_guard.cpp")
FENCED = "bindings/interp/"

# What only the guarded way itself may use, and where it may.
PIECES = {
    "a call out of the old kind": (re.compile(r"\bcallOu[t](?:With)?\s*\("), ()),
    "the log hand-over by hand": (re.compile(r"\blog::CallOu[t]\b"), (PRIMITIVE,)),
    "the exit parking by hand": (re.compile(r"\babi::__forced_unwin[d]\b"), (PRIMITIVE, *EXIT_GUARD, FENCED)),
    "the lock taken by hand": (re.compile(r"\bPyGILState_Ensur[e]\b|\bgil_scoped_acquir[e]\b"),
                               (*EXIT_GUARD, FENCED)),
}

# Where a binding holds the interpreter lock for Python code: a scope
# object's declaration (the scope runs to the end of the enclosing block),
# or a function of the lock's taking its code (the lambda's body).
SCOPE_OBJECT = re.compile(r"\b(?:CallingPytho[n]|HeldGi[l]|CallbackLoc[k])\s+\w+\s*[;({]")
SCOPE_LAMBDA = re.compile(r"\bwithGi[l]\s*\(")

# A Python object called some other way.
PLAIN_CALLS = {
    "a call of an attribute": re.compile(r"\battr\((?:[^()]|\([^()]*\))*\)\s*\("),
    "a call of what an expression gave": re.compile(r"[)\]]\s*\("),
    "a C API call of an object": re.compile(r"\bPyObject_(?:Cal[l]\w*|Vectorcal[l]\w*|Rep[r]|St[r]|Di[r])\s*\("),
    # str() of an object: one argument, neither a literal nor C++ text.
    "nanobind's repr or str of an object": re.compile(
        r"\bnb::rep[r]\s*\(|\bnb::st[r]\s*\(\s*(?![\"'])(?![^()]*\.(?:c_str|data)\(\))[^,()]*(?:\([^()]*\)[^,()]*)?\)"),
}
# A call through a member pointer, (obj.*fn)(args): C++.
MEMBER_CALL = re.compile(r"\(\s*[\w.>*-]+(?:\.\*|->\*)\w+\s*\)\s*\(")
# A name the file declares as a Python object, called as a function.
DECLARED = re.compile(r"\bnb::(?:object|handle|callable|module_)\s+(\w+)\s*[=;{,)]")


# Comments and literals, whose contents are no code.
NOT_CODE = re.compile(r"""//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|(?<!\w)'(?:\\.|[^'\\\n]){1,8}'""", re.S)


def code_of(text):
    """The text with comments and the contents of literals blanked, lines and
    columns kept."""
    def blank(m):
        t = m.group()
        if t[0] in "\"'":
            return t[0] + re.sub(r"[^\n]", " ", t[1:-1]) + t[-1]
        return re.sub(r"[^\n]", " ", t)
    return NOT_CODE.sub(blank, text)


def block_end(code, start):
    """Where the block enclosing `start` ends."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth < 0:
                return i
    return len(code)


def lambda_body(code, start):
    """(start, end) of the first braced body after `start`."""
    open_at = code.find("{", start)
    if open_at < 0:
        return start, start
    return open_at, block_end(code, open_at + 1)


def scopes(code):
    """(start, end) of each stretch where a binding holds the lock for Python code."""
    found = [(m.end(), block_end(code, m.end())) for m in SCOPE_OBJECT.finditer(code)]
    found += [lambda_body(code, m.end()) for m in SCOPE_LAMBDA.finditer(code)]
    return found


def is_lambda(code, close):
    """Whether the bracket closing at `close` ends a lambda's captures
    (`= [a, b](...)`) rather than a subscript (`items[0](...)`)."""
    depth = 0
    for i in range(close, -1, -1):
        if code[i] == "]":
            depth += 1
        elif code[i] == "[":
            depth -= 1
            if depth == 0:
                before = code[:i].rstrip()
                return not before or not (before[-1].isalnum() or before[-1] in "_)]")
    return False


def line_of(code, at):
    return code.count("\n", 0, at) + 1


def plain_calls(rel, text):
    """(file, line, what) of each call of a Python object inside a scope that
    does not go through the scope's own calls."""
    code = code_of(text)
    found = set()
    for start, end in scopes(code):
        inside = MEMBER_CALL.sub(lambda m: " " * len(m.group()), code[start:end])
        for what, pattern in PLAIN_CALLS.items():
            for m in pattern.finditer(inside):
                if m.group().startswith("]") and is_lambda(inside, m.start()):
                    continue
                found.add((rel, line_of(code, start + m.start()), what))
        # Python objects the scope or the lines just before it (its
        # function) name.
        window = code[code.rfind("\n", 0, max(0, start - 1200)) + 1:end]
        declared = set(DECLARED.findall(window))
        if declared:
            called_by_name = re.compile(r"(?<![\w.:>])(?:" + "|".join(map(re.escape, sorted(declared))) + r")\s*\(")
            for m in called_by_name.finditer(inside):
                # A declaration of one such name is no call.
                before = inside[max(0, m.start() - 40):m.start()]
                if not re.search(r"nb::\w+\s*$", before):
                    found.add((rel, line_of(code, start + m.start()), "a call of a Python object by its name"))
    return found


def pieces_used(rel, text):
    code = code_of(text)
    found = set()
    for what, (pattern, allowed) in PIECES.items():
        if any(rel == a or (a.endswith("/") and rel.startswith(a)) for a in allowed):
            continue
        for m in pattern.finditer(code):
            found.add((rel, line_of(code, m.start()), what))
    return found


def sources(root):
    for path in sorted((root / SOURCE_DIR).rglob("*")):
        if path.is_file() and path.suffix in SUFFIXES and "build" not in path.relative_to(root).parts:
            yield path.relative_to(root).as_posix(), path.read_text(encoding="utf-8", errors="replace")


def other_ways_in(root):
    found = set()
    for rel, text in sources(root):
        found |= pieces_used(rel, text)
        if rel not in (PRIMITIVE, *EXIT_GUARD) and not rel.startswith(FENCED):
            found |= plain_calls(rel, text)
    return sorted(found)


def test_every_binding_calls_python_code_through_the_guarded_way():
    assert other_ways_in(ROOT) == []


# ---- the scan finds what it must ----------------------------------------------------------------

# Calls as the bindings wrote them before the guarded way (the beam check,
# the keyword callback, the scan callback, a registered class's dir() and
# constructor, a record's method, the NIC lister, a bracketed operation, a
# repr, the enumeration's own call, a call out of the old kind, a hook), and
# as someone might add one.
FOUND = {
    "the beam check": ("""
        RetType operator()(RFMode mode, const Value& gain) const {
            py::CallingPython gil;
            return resultOf(fn->get()(nb::cast(mode), py::fromValue(gain), nb::none()), "the beam check");
        }""", {(3, "a call of what an expression gave")}),
    "a keyword callback": ("""
        RetType operator()(const Value& payload) const {
            CallingPython gil;
            nb::dict kwargs;
            for (const auto& [k, v] : payload.asMap()) kwargs[fromValue(k)] = fromValue(v);
            return resultOf(fn->get()(**kwargs), "callback");
        }""", {(5, "a call of what an expression gave")}),
    "a class's dir()": ("""
        cls.moduleNames = [moduleRef] {
            py::CallingPython g;
            return text(nb::steal(PyObject_Dir(moduleRef->get().ptr())));
        };""", {(3, "a C API call of an object")}),
    "a registered class's constructor": ("""
        cls.construct = [moduleRef, nameRef](const std::string& sn) {
            py::CallingPython g;
            nb::object devClass = nb::getattr(moduleRef->get(), nameRef->get());
            nb::object obj = devClass(sn, nb::cast(conn));
            return obj;
        };""", {(4, "a call of a Python object by its name")}),
    "a record's method": ("""
        Value serialize() const override {
            py::CallingPython gil;
            nb::object self = nb::borrow(obj_->object());
            return toValue(self.attr("serialize")());
        }""", {(4, "a call of an attribute"), (4, "a call of what an expression gave")}),
    "the NIC lister": ("""
        s.setNicLister([shared]() {
            py::CallingPython gil;
            std::vector<NicAddress> out;
            for (nb::handle item : (*shared)()) {
                nic.record = nb::cast<std::string>(nb::repr(item));
            }
            return out;
        });""", {(4, "a call of what an expression gave"), (5, "nanobind's repr or str of an object")}),
    "a bracketed operation": ("""
        nb::object func = b.func;
        auto body = [&]() -> RetType {
            py::CallingPython gil;
            result = func(*args, **kwargs);
            return RetType();
        };""", {(4, "a call of a Python object by its name")}),
    "a str of a script's object": ("""
        std::string str() const override {
            CallingPython gil;
            return coreText(nb::str(nb::handle(obj_)));
        }""", {(3, "nanobind's repr or str of an object")}),
    "a str of a held object": ("""
        std::string typeName() const override {
            HeldGil gil;
            return nb::cast<std::string>(nb::str(obj_));
        }""", {(3, "nanobind's repr or str of an object")}),
    "the enumeration's own call, nested": ("""
        host::setMemberLookup([](const EnumInfo& type, const Value& v) {
            CallingPython gil;
            if (v.isNone()) {
                nb::object member = enumType(&type)(fromValue(v));
            }
            return 0;
        });""", {(4, "a call of what an expression gave")}),
    "a call inside withGil": ("""
        return withGil([&] {
            nb::handle l = logger(name);
            PyObject* r = PyObject_CallMethod(l.ptr(), "isEnabledFor", "i", level);
        });""", {(3, "a C API call of an object")}),
    "a call out of the old kind": ("""
        void f() {
            PyObject* result = callOut([&] { return PyObject_Call(op.ptr(), args.ptr(), kwargs.ptr()); });
        }""", {(2, "a call out of the old kind")}),
    "a hook's hand-over by hand": ("""
        if (nb_ticket.key.is_valid()) {
            ::orvanta::log::CallOut nb_call_out;
        }""", {(2, "the log hand-over by hand")}),
    "the lock taken by hand": ("""
        void f() {
            nb::gil_scoped_acquire gil;
        }""", {(2, "the lock taken by hand")}),
}

# What the guarded way looks like, and what is no call of a Python object.
CLEAN = {
    "calls through the scope": """
        RetType operator()(RFMode mode, const Value& gain) const {
            py::CallingPython py;
            nb::object kw = nb::dict();
            nb::object r = py.call(fn->get(), mode, py::fromValue(gain), nb::none());
            py.callMethod(self, "update_element");
            py.callWith(func, args, kw);
            return resultOf(r, "the beam check () (");
        }""",
    "C++ calls inside a scope": """
        void f(Store& s, RetType (Store::*op)(int)) {
            CallingPython py;
            auto n = std::get<int>(pick(s));
            (s.*op)(n);
            std::string text = nb::cast<std::string>(py.str(data)) + std::string(k.c_str()) + nb::str(k.data());
            nb::str name("update_element");
        }""",
    "a call outside any scope": """
        nb::object layoutOf(nb::handle rfLayout) {
            {
                CallingPython py;
            }
            return rfLayout();
        }""",
}


def snippet(tmp_path, text):
    rel = "bindings/common/added.cpp"
    (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
    (tmp_path / rel).write_text(text.lstrip("\n") + "\n")
    return rel


@pytest.mark.parametrize("name", list(FOUND))
def test_a_call_another_way_is_found(tmp_path, name):
    text, expected = FOUND[name]
    rel = snippet(tmp_path, text)
    assert other_ways_in(tmp_path) == sorted((rel, line, what) for line, what in expected)


@pytest.mark.parametrize("name", list(CLEAN))
def test_the_guarded_way_and_plain_cpp_pass(tmp_path, name):
    snippet(tmp_path, CLEAN[name])
    assert other_ways_in(tmp_path) == []


def test_the_primitive_alone_holds_the_pieces(tmp_path):
    # The primitive's own file and the exit guard's may hold what no other
    # file may: copied elsewhere, the same text is refused.
    found = []
    for rel in (PRIMITIVE, EXIT_GUARD[1]):
        text = (ROOT / rel).read_text()
        assert pieces_used(rel, text) == set()
        found += pieces_used("bindings/common/added.cpp", text)
    assert {what for _, _, what in found} >= {"the log hand-over by hand", "the exit parking by hand",
                                              "the lock taken by hand"}
