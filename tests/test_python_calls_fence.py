"""Every piece of Python code a binding runs goes through one guarded way,
py::CallingPython (bindings/common/calling_python.hpp): the interpreter
lock, the log hand-over and the exit parking together, the arguments made
before the call and held outside it. A thread the interpreter ends inside
Python code as it finalises then parks at the call, before any frame of the
bindings gives back a reference without the lock or meets a noexcept frame
(which aborts the process and loses the script's exit status).

Read from the sources: the pieces of that way (the old call-out helpers, the
log hand-over, the exit parking's catch, the lock taken by hand) are used
nowhere else; and where a binding holds the interpreter lock for Python code
(a CallingPython scope, HeldGil, CallbackLock, withGil, a function handed a
scope), in that code and in every function of the bindings it calls, only
what is known to run no Python code passes: C++ (the core runs no Python
code), the scope's own calls and readers, and the C API and nanobind calls
listed below. Anything else (a Python object called, an attribute, an
iteration, a conversion, a comparison, a release that may run `__del__`, a
check for signals, an import) is refused where it stands. (The patterns are
written so that a plain text search for the pieces does not find this
file.)"""

import pathlib
import re
from collections import defaultdict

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
    "the exit parking by hand": (re.compile(r"\babi::__forced_unwin[d]\b|\bparkingIfEnde[d]\b"),
                                 (PRIMITIVE, *EXIT_GUARD, FENCED)),
    "the lock taken by hand": (re.compile(r"\bPyGILState_Ensur[e]\b|\bgil_scoped_acquir[e]\b"),
                               (*EXIT_GUARD, FENCED)),
}

# ---- what passes ---------------------------------------------------------------------------------

# The scope's own calls and readers: each parks at exit around one C API
# call. A reader added to CallingPython is added here.
SCOPE_CALLS = {
    "call", "callMethod", "callWith", "vectorcall",
    "getAttr", "getAttrOrError", "repr", "str", "dir", "list", "truth",
    "index", "indexOrNothing", "longLong", "real", "getAttrOr", "setAttr", "isTrue", "tuple", "dictCopy", "memberValue",
    "setItem", "isInstance", "mappingCopy", "item",
    "import", "checkSignals", "release",
    "reportUnraisable", "dropError", "normalizeError",
}
# What a scope held in a std::optional is asked besides (the optional's own).
OPTIONAL_SCOPE = {"emplace", "has_value"}

# C API calls that run no Python code whatever they are given: type and
# flag tests (a slot's presence among them), reference counts up, fields
# and item slots read or filled, objects made from C values, text encoded by
# the str type's own C code (UTF-8; the file system's codec, C once the
# interpreter runs), errors set from a C text, taken out and put back (the
# indicator empty between), the interpreter's own state.
C_API = re.compile(r"""(?x)
    Py\w+_Check(?:Exact)?|PyIndex_Check|PyCallable_Check|Py_TYPE|Py_IS_TYPE|Py_Is(?:None|True|False)?|Py_REFCNT
   |PyType_IsSubtype|PyType_GetFlags|PyType_HasFeature|PyObject_TypeCheck
   |Py_X?INCREF|Py_X?NewRef
   |Py(?:Tuple|List)_(?:GET_ITEM|GET_SIZE|SET_ITEM|GetItem|Size|New)|PyTuple_Pack|PyList_Append
   |PySequence_Fast_(?:GET_SIZE|GET_ITEM|ITEMS)|PyByteArray_(?:AS_STRING|GET_SIZE)
   |PyBytes_(?:AS_STRING|GET_SIZE|AsString|Size|AsStringAndSize|FromString|FromStringAndSize)
   |PyFloat_(?:AS_DOUBLE|FromDouble)|PyLong_From\w+|PyBool_FromLong|PyDict_(?:New|Size|Next)
   |PyUnicode_(?:AsUTF8|AsUTF8AndSize|GetLength|FromString|FromStringAndSize|FromKindAndData|DecodeUTF8|InternFromString|InternInPlace
               |DecodeFSDefault|DecodeFSDefaultAndSize|EncodeFSDefault|AsUTF8String|Compare|CompareWithASCIIString)
   |PyErr_(?:Occurred|SetString|NoMemory|Fetch|Restore|GetRaisedException|SetRaisedException
            |ExceptionMatches|GivenExceptionMatches)
   |PyException_Get\w+
   |PyGILState_Check|PyThreadState_Get|PyThreadState_GetUnchecked|Py_IsInitialized|Py_IsFinalizing
   |PyCapsule_(?:New|GetPointer|IsValid)|PyMem_\w+|PyThread_\w+|Py_BuildValue
""")

# nanobind calls that run no Python code: references taken or given, the
# singletons, objects made of C++ values (a C++ value converted to Python),
# the nanobind types' own checks, the error kept or raised.
NANOBIND = {
    "borrow", "steal", "none", "handle", "object", "make_tuple", "cast", "isinstance", "inst_ptr", "type",
    "python_error", "value_error", "type_error", "index_error", "key_error", "attribute_error", "stop_iteration",
    "builtin_exception", "next_overload", "bool_", "int_", "float_", "str", "bytes", "tuple", "list", "dict",
}
# Of those, the ones that convert a Python object when handed one: passed
# only with C++ values (str(h) is str(), int_(h) an __index__/__int__,
# tuple(h) an iteration, cast<T>(h) a type caster; isinstance(h, cls) may
# ask the class).
NANOBIND_FROM_CPP = {"bool_", "int_", "float_", "str", "bytes", "tuple", "list", "dict"}
# nanobind's casters that read an object as it is and convert nothing: a
# text is read with PyUnicode_AsUTF8AndSize (anything but a str fails), a
# bool is True or False (anything else fails), a nanobind type (nb::tuple)
# is its own check, a type flag or a slot looked at (PyTuple_Check).
PLAIN_CASTS = re.compile(r"^(?:std::)?(?:string|string_view)$|^(?:const\s+)?char\s*\*$|^bool$"
                         r"|^(?:nb|nanobind)::(?!python_error\b)\w+$")

# Methods of a Python object that run no Python code: the pointer and its
# count, the object's type, the nanobind types' own size and item slots
# (a list or tuple read by index through the item array, a dict's
# keys/values/items and its own iteration by PyDict_Next), a text's UTF-8.
OBJECT_METHODS = {"ptr", "is_valid", "is_none", "is_type", "is", "inc_ref", "release", "type"}
TYPED_METHODS = {
    "list": {"size", "empty", "append", "begin", "end"},
    "tuple": {"size", "empty", "begin", "end"},
    "dict": {"size", "empty", "keys", "values", "items", "begin", "end"},
    "str": {"c_str"},
    "bytes": {"c_str", "data", "size"},
    "error": {"restore", "value", "type", "trace", "matches"},
}
# Whatever the receiver's type: nanobind methods that run Python code.
PYTHON_METHODS = {"attr", "doc", "equal", "not_equal", "dec_ref", "discard_as_unraisable", "format"}

# ---- what is refused, and why (the reason stated with a finding) ---------------------------------

WHY = {
    "a call of a Python object": "runs the object's code (a hook of sys's among them)",
    "an attribute of a Python object": "a property, __getattr__ or __setattr__ may run",
    "an iteration of a Python object": "__iter__/__next__ (a generator) may run",
    "a conversion of a Python object": "__index__, __int__, __float__, __str__, a sequence's items may run",
    "an operation on a Python object": ("__eq__, __hash__, __len__, __bool__, __getitem__, __instancecheck__ or an "
                                        "operator may run"),
    "a release that may run __del__": "the last reference of a script's object runs its __del__",
    "a check for signals": "runs the signal handlers, Python code",
    "an import": "runs the module's code (or an import hook)",
    "a call of a type slot": "a slot of a Python class runs its code",
    "a C API call not known to run no Python code": "not on the list of calls known to run no Python code",
    "a nanobind call not known to run no Python code": "not on the list of calls known to run no Python code",
    "a scope method that is none of its calls or readers": "the scope runs Python code only through its calls",
}

# C API calls refused with a reason of their own.
C_API_KIND = [
    # Setting an exception's context, cause or traceback releases the one
    # it had.
    (re.compile(r"^Py_X?DECREF$|^Py_CLEAR$|^Py_X?SETREF$|^PyErr_Clear$|^PyDict_(?:Clear|DelItem\w*)$"
                r"|^PyException_Set\w+$"),
     "a release that may run __del__"),
    (re.compile(r"^PyErr_(?:WriteUnraisable|Print\w*|Display)$"), "a call of a Python object"),
    (re.compile(r"^PyErr_CheckSignals$"), "a check for signals"),
    (re.compile(r"^PyImport_\w+$"), "an import"),
    (re.compile(r"^PyObject_(?:Call\w*|Vectorcall\w*)$|^PyVectorcall_\w+$|^PyEval_Call\w+$"), "a call of a Python object"),
    (re.compile(r"^PyObject_(?:\w*Attr\w*|GenericGetAttr)$"), "an attribute of a Python object"),
    (re.compile(r"^PyObject_GetIter$|^PyIter_\w+$|^PySequence_(?:List|Tuple|Fast)$|^PyDict_(?:Update|Merge\w*|Copy)$"),
     "an iteration of a Python object"),
    (re.compile(r"^PyNumber_\w+$|^PyLong_As\w+$|^PyFloat_AsDouble$|^PyObject_(?:Repr|Str|ASCII|Bytes|Format|Dir)$"),
     "a conversion of a Python object"),
    (re.compile(r"^PyObject_(?:RichCompare\w*|Hash|Length|Size|GetItem|SetItem|DelItem|IsTrue|Not|IsInstance"
                r"|IsSubclass)$|^PySequence_\w+$|^PyMapping_\w+$|^PyDict_(?:GetItem\w*|SetItem\w*|Contains\w*)$"),
     "an operation on a Python object"),
]
NANOBIND_KIND = {
    "getattr": "an attribute of a Python object", "setattr": "an attribute of a Python object",
    "delattr": "an attribute of a Python object", "hasattr": "an attribute of a Python object",
    "iter": "an iteration of a Python object",
    "cast": "a conversion of a Python object", "try_cast": "a conversion of a Python object",
    "repr": "a conversion of a Python object", "print": "a call of a Python object",
    "len": "an operation on a Python object", "hash": "an operation on a Python object",
    "issubclass": "an operation on a Python object",
    "import_": "an import",
}

# ---- the precise rules: a call that would be refused, provably harmless here ---------------------

# A reference dropped of an object this code made itself, of an exact
# builtin type, runs no __del__ of a script's: made by one of these (an
# empty container, a tuple of values, a text or a number of C values, the
# text a builtin type's own repr or str slot makes, or the scope's list
# reader, whose result is an exact list).
MADE = re.compile(r"""(?x)^(?:
    nb::(?:dict|list|tuple|none)\s*\(\s*\)|nb::make_tuple\s*\(|\w+\s*\.\s*list\s*\(
   |Py\w+_Type\s*\.\s*tp_(?:repr|str)\s*\(
   |(?:nb::steal(?:<[^>]*>)?\s*\(\s*)?
    Py(?:Long_From\w+|Float_FromDouble|Unicode_From\w+|Unicode_DecodeUTF8|Bytes_From\w+|Tuple_New|List_New|Dict_New)\s*\()""")

NB_TYPES = {
    "handle": "object", "object": "object", "callable": "object", "module_": "object", "type_object": "object",
    "iterable": "object", "iterator": "object", "sequence": "object", "mapping": "object", "any": "object",
    "capsule": "object", "args": "tuple", "kwargs": "dict", "int_": "object", "float_": "object",
    "bool_": "object", "bytes": "bytes", "bytearray": "object", "str": "str", "list": "list", "tuple": "tuple",
    "dict": "dict", "set": "object", "frozenset": "object", "weakref": "object", "slice": "object",
    "ellipsis": "object", "none": "object", "python_error": "error",
}

KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "alignas", "decltype", "catch", "static_cast",
    "reinterpret_cast", "const_cast", "dynamic_cast", "noexcept", "throw", "new", "delete", "typeid",
    "static_assert", "requires", "co_return", "co_await", "co_yield", "defined", "__VA_OPT__", "else", "do",
    "case", "default", "operator", "explicit", "assert", "constexpr", "consteval", "offsetof", "__builtin_expect",
}

# ---- reading the sources -------------------------------------------------------------------------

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


def matching(code, at, step=1):
    """Where the bracket at `at` is matched: forwards from an opening one,
    backwards (step -1) from a closing one."""
    pairs = {"(": ")", "[": "]", "{": "}", "<": ">", ")": "(", "]": "["}
    other, depth = pairs[code[at]], 0
    for i in range(at, len(code) if step > 0 else -1, step):
        if code[i] == code[at]:
            depth += 1
        elif code[i] == other:
            depth -= 1
            if depth == 0:
                return i
    return len(code) if step > 0 else 0


def arguments(code, open_at):
    """The top-level arguments of the call whose bracket opens at `open_at`."""
    end = matching(code, open_at)
    out, depth, last = [], 0, open_at + 1
    for i in range(open_at + 1, end):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            out.append(code[last:i].strip())
            last = i + 1
    tail = code[last:end].strip()
    if tail or out:
        out.append(tail)
    return out


def line_of(code, at):
    return code.count("\n", 0, at) + 1


class Source:
    """One file of the bindings: its code, its declarations, its functions
    and scopes."""

    DECL = re.compile(r"""(?x)
        (?<![\w.>:])(?P<type>(?:const\s+)?(?:::)?[A-Za-z_][\w:]*(?:\s*<(?:[^<>;{}()]|<[^<>;{}()]*>)*>)?)
        \s*(?:const\s*)?(?P<ref>[&*]*)\s*(?<![\w])(?P<name>[A-Za-z_]\w*)\s*(?=[=;{(,)\[]|:(?!:))""")
    SCOPE_TYPE = r"(?:CallingPytho[n]|HeldGi[l]|CallbackLoc[k])"
    SCOPE_OBJECT = re.compile(r"\b(?:std::optional\s*<\s*(?:[\w:]*::)?" + SCOPE_TYPE + r"\s*>|" + SCOPE_TYPE
                              + r")\s+(\w+)\s*[;({]")
    C_TEXT_DECL = re.compile(r"(?<![\w.>:])const\s+char\s*\*\s*(?:const\s+)?([A-Za-z_]\w*)\s*(?=[=;,)])")
    SCOPE_PARAM = re.compile(r"\b" + SCOPE_TYPE + r"\s*&\s*(\w+)")
    SCOPE_LAMBDA = re.compile(r"\bwithGi[l]\s*\(")
    FUNCTION_HEAD = re.compile(r"""(?xs)
        (?P<name>~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*)\s*\((?P<params>(?:[^()]|\((?:[^()]|\([^()]*\))*\))*)\)
        (?:\s*(?:const|noexcept|override|final|mutable)\b|\s*->\s*[\w:<>,\s*&]+?)*\s*$""")

    def __init__(self, rel, text):
        self.rel, self.text = rel, text
        self.code = code_of(text)
        self.blocks = self.find_blocks()
        self.decls = defaultdict(list)  # name -> [(at, (open, close) where it is seen, kind or None, made)]
        for m in self.DECL.finditer(self.code):
            base = m.group("type").split("<")[0].replace("const ", "").strip().lstrip(":")
            if base in KEYWORDS or base in {"return", "else", "case", "goto", "using", "namespace"}:
                continue
            after = m.end()
            if self.code[after:after + 1] == "(" and self.is_function_head(after):
                continue
            self.decls[m.group("name")].append((m.start("name"), self.seen_in(m.end()), *self.kind_of(m)))
        self.scope_names = set(self.SCOPE_OBJECT.findall(self.code)) | set(self.SCOPE_PARAM.findall(self.code))
        # Names the file declares as C text and as nothing else (a table
        # row's `const char* name;`): such a field of a C++ object is C text.
        c_texts = self.C_TEXT_DECL.findall(self.code)
        self.c_text_names = {n for n in c_texts if c_texts.count(n) == len(self.decls.get(n, ()))}
        self.functions = self.find_functions()

    def find_blocks(self):
        blocks, stack = [], []
        for i, c in enumerate(self.code):
            if c == "{":
                stack.append(i)
            elif c == "}" and stack:
                blocks.append((stack.pop(), i))
        return sorted(blocks, key=lambda b: b[0])

    def seen_in(self, at):
        """The block a declaration ending at `at` is seen in: a parameter's
        function (or lambda, or catch), else the innermost block around it."""
        depth = 0
        for i in range(at, len(self.code)):
            c = self.code[i]
            if c in "([":
                depth += 1
            elif c in ")]":
                depth -= 1
                if depth < 0:
                    m = re.match(r"(?:\s*(?:const|noexcept|override|final|mutable)\b|\s*->\s*[\w:<>,\s*&]+?)*\s*\{",
                                 self.code[i + 1:])
                    if m:
                        open_at = i + m.end()
                        return open_at, block_end(self.code, open_at + 1)
                    break
            elif c in ";{}" and depth == 0:
                break
        inner = (0, len(self.code))
        for open_at, close in self.blocks:
            if open_at > at:
                break
            if close > at:
                inner = (open_at, close)
        return inner

    def is_function_head(self, open_at):
        """Whether `name(` at `open_at` declares a function rather than a
        variable made of arguments."""
        close = matching(self.code, open_at)
        params = self.code[open_at + 1:close].strip()
        after = self.code[close + 1:close + 40].lstrip()
        if re.match(r"(?:const|noexcept|override|final|->|\{)", after):
            return True
        return not params or params == "void" or bool(
            re.match(r"(?:const\s+)?[\w:]+(?:\s*<[^()]*>)?(?:\s*[&*]+\s*|\s+)(?:const\s+)?\w+\s*(?:[,=]|$)", params))

    def kind_of(self, m):
        """What a declaration declares: (kind, made), kind None for a C++ value."""
        base = m.group("type").replace("const ", "").strip().lstrip(":")
        init = self.code[m.end():m.end() + 200].lstrip()
        init = init[1:].lstrip() if init.startswith("=") else (init if init[:1] in "({" else "")
        # An empty container (nb::dict d;) is made as it is declared.
        made = bool(MADE.match(init)) or (re.fullmatch(r"(?:nb|nanobind)::(?:dict|list|tuple)", base) is not None
                                          and self.code[m.end():].lstrip()[:1] == ";")
        if base in ("PyObject", "PyTypeObject") or base.endswith("::PyObject"):
            return "pointer", made
        if re.match(r"^(?:nb|nanobind)::", base):
            name = base.split("::")[-1]
            if name not in NB_TYPES:
                return None, False
            return NB_TYPES[name], made
        if base == "auto" and re.match(r"(?:nb::|nanobind::|\w+\s*\.\s*(?:call|callMethod|callWith|vectorcall|getAttr"
                                       r"|repr|str|dir|list)\s*\()", init):
            return "object", made
        return None, False

    def kind(self, name, at):
        """(kind, made) of the name's nearest declaration seen at `at` (else
        of its first in the file: a member of a class defined out of it)."""
        found = self.decls.get(name)
        if not found:
            return None, False
        seen = [d for d in found if d[1][0] <= at <= d[1][1]]
        if not seen and name in self.functions:
            return None, False
        before = [d for d in seen if d[0] < at]
        d = before[-1] if before else seen[0] if seen else found[0]
        return d[2], d[3]

    def find_functions(self):
        """name -> [(start, end, params)] of each function defined with a body."""
        out = defaultdict(list)
        for m in re.finditer(r"\{", self.code):
            head_from = max(self.code.rfind(c, 0, m.start()) for c in ";{}#") + 1
            head = self.code[head_from:m.start()]
            f = self.FUNCTION_HEAD.search(head)
            if not f or "=" in head[:f.start()] or "]" in head[max(0, f.start() - 2):f.start()]:
                continue
            name = f.group("name").split("::")[-1]
            if name in KEYWORDS or not head[:f.start()].strip() and "::" not in f.group("name"):
                continue
            out[name].append((m.start(), block_end(self.code, m.start() + 1), f.group("params")))
        return out

    def scopes(self):
        """(start, end) of each stretch where a binding holds the lock for
        Python code: a scope object to the end of its block, withGil's
        function, the body of a function handed a scope."""
        found = []
        for m in self.SCOPE_OBJECT.finditer(self.code):
            # Past its initializer, py{...} or py(...).
            after = m.end() if self.code[m.end() - 1] == ";" else matching(self.code, m.end() - 1) + 1
            found.append((after, block_end(self.code, after)))
        for m in self.SCOPE_LAMBDA.finditer(self.code):
            open_at = self.code.find("{", m.end())
            if open_at >= 0:
                found.append((open_at, block_end(self.code, open_at + 1)))
        for defs in self.functions.values():
            found += [(start, end) for start, end, params in defs if self.SCOPE_PARAM.search(params)]
        return found


# ---- the scan ------------------------------------------------------------------------------------

CALL = re.compile(r"""(?x)
    (?P<recv>(?:\.|->)\s*)?
    (?P<name>(?:::)?~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*)
    \s*(?P<targs><(?:[^<>;{}()]|<(?:[^<>;{}()]|<[^<>;{}()]*>)*>)*>)?\s*\(""")
# A call of what an expression gave: f()(...), items[0](...).
EXPRESSION_CALL = re.compile(r"[)\]]\s*\(")
# A call through a member pointer, (obj.*fn)(args), and a call operator's
# own definition: C++.
NOT_EXPRESSION_CALL = re.compile(r"\(\s*[\w.>*-]+(?:\.\*|->\*)\w+\s*\)\s*\(|\boperator\s*\(\s*\)\s*\(")
RANGE_FOR = re.compile(r"\bfor\s*\(")
SLOT = re.compile(r"^(?:tp|nb|sq|mp|am|bf)_\w+$")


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


def receiver(code, dot):
    """The name a member call is made on, or None for an expression (a
    member of a C++ object among them: a Python object is no pointer)."""
    if code[dot] == "-":
        return None
    m = re.search(r"(?<![\w:])(?:this\s*->\s*)?(\w+)\s*$", code[:dot])
    if not m or re.search(r"(?:\.|->)\s*$", code[:m.start()]) and not code[:m.start(1)].rstrip().endswith("this->"):
        return None
    return m.group(1)


def plain_name(arg):
    """The name an argument is, through .ptr(), nb::handle(...) and a cast."""
    arg = re.sub(r"^\(\s*PyObject\s*\*\s*\)\s*|^reinterpret_cast<[^>]*>\s*", "", arg.strip())
    m = re.fullmatch(r"(?:nb::handle\s*\(\s*)?(\w+)\s*(?:\.\s*ptr\s*\(\s*\))?\s*\)?", arg)
    return m.group(1) if m else None


def c_text(arg):
    """Whether an argument is C text (a literal, a std::string's c_str or data)."""
    arg = arg.strip()
    return bool(re.fullmatch(r'"\s*"|"[^"]*"', arg) or re.search(r"\.\s*(?:c_str|data)\s*\(\s*\)$", arg))


class Scan:
    def __init__(self, files):
        self.files = files  # rel -> Source
        self.findings = defaultdict(list)  # (rel, line, kind, call) -> the scopes it is reached from
        self.checked = set()
        self.implicit = None
        # Classes the bindings bind (enumerations are read otherwise: a
        # flag's member by its `value`).
        self.bound = {m.group(1) for f in files.values()
                      for m in re.finditer(r"\bnb::class_\s*<\s*(?:[\w]+::)*(\w+)", f.code)}
        self.bound -= {m.group(1) for f in files.values() for m in re.finditer(r"\b(?:class|typename)\s+(\w+)\s*[,>=]", f.code)}

    # Where a call's function may be defined: the file, what it includes
    # (from the bindings), and the implementation file beside each header.
    def reach(self, rel):
        out, todo = [], [rel]
        while todo:
            r = todo.pop()
            if r in out or r not in self.files:
                continue
            out.append(r)
            base = pathlib.PurePosixPath(r)
            if base.suffix in (".hpp", ".h"):
                todo.append(str(base.with_suffix(".cpp")))
            for inc in re.findall(r'#\s*include\s+"([^"]+)"', self.files[r].text):
                todo += [f"{SOURCE_DIR}/{inc}", str(base.parent / inc)]
        return out

    def definitions(self, rel, name):
        for r in self.reach(rel):
            if r == PRIMITIVE or r in EXIT_GUARD or r.startswith(FENCED):
                continue
            defs = self.files[r].functions.get(name)
            if defs:
                return [(r, start, end) for start, end, _ in defs]
        return []

    def refuse(self, src, at, kind, call, origin):
        found = self.findings[(src.rel, line_of(src.code, at), kind, call)]
        if origin not in found:
            found.append(origin)

    def check(self, rel, start, end, origin):
        """Checks code[start:end] of `rel`, and every function of the
        bindings it calls."""
        if (rel, start, end) in self.checked:
            return
        self.checked.add((rel, start, end))
        src = self.files[rel]
        code = src.code
        body = code[start:end]
        follow = []

        for m in CALL.finditer(body):
            at = start + m.start("name")
            name = re.sub(r"\s+", "", m.group("name")).lstrip(":")
            last = name.split("::")[-1]
            targs = (m.group("targs") or "")[1:-1].strip()
            open_at = start + m.end() - 1
            args = arguments(code, open_at)
            call = name + ("<" + targs + ">" if targs else "")
            if last in KEYWORDS or name.startswith("std::"):
                continue
            if m.group("recv"):
                self.member_call(src, at, start + m.start(), last, call, args, origin)
                continue
            # A declaration that constructs: `nb::str name(text)`.
            declared = re.search(r"((?:::)?(?:nb|nanobind)::\w+)\s*$", code[:at])
            if declared and "::" not in name:
                ctor = declared.group(1).split("::")[-1]
                if ctor in NB_TYPES:
                    self.nanobind_call(src, at, ctor, "", "nb::" + ctor, args, origin)
                continue
            if re.match(r"(?:nanobind|nb)::", name):
                self.nanobind_call(src, at, last, targs, call, args, origin)
            elif re.match(r"_?Py|PY", name) and "::" not in name:
                self.c_api_call(src, at, name, call, args, origin)
            elif "::" not in name and src.kind(name, at)[0] not in (None, "error"):
                self.refuse(src, at, "a call of a Python object", call, origin)
            elif "::" not in name and name in src.scope_names:
                continue
            else:
                follow += [(d, f"{call} at {rel}:{line_of(code, at)}") for d in self.definitions(rel, last)]

        for m in EXPRESSION_CALL.finditer(body):
            if m.group().startswith("]") and is_lambda(code, start + m.start()):
                continue
            if any(n.start() <= m.start() < n.end() for n in NOT_EXPRESSION_CALL.finditer(body)):
                continue
            opened = matching(code, start + m.start(), -1)
            inner = code[opened + 1:start + m.start()].strip()
            before = code[:opened].rstrip()
            # A C cast, (PyObject*)(x), or the condition of a statement.
            if code[start + m.start()] == ")" and (re.fullmatch(r"(?:const\s+)?[\w:]+(?:\s*[*&])+|void", inner)
                                                  or re.search(r"\b(?:if|while|for|switch|catch)\s*$", before)):
                continue
            self.refuse(src, start + m.start(), "a call of a Python object", "(...)(...)", origin)

        self.operations(src, start, end, origin)

        for (r, s, e), call in follow:
            self.check(r, s, e, origin + [call])

    def member_call(self, src, at, dot, method, call, args, origin):
        who = receiver(src.code, dot)
        if who in src.scope_names:
            if method in SCOPE_CALLS or (method in OPTIONAL_SCOPE and src.code[dot] == "."):
                return
            self.refuse(src, at, "a scope method that is none of its calls or readers", f"{who}.{method}", origin)
            return
        # A builtin type's own slot (PyLong_Type.tp_repr) is its C function.
        if SLOT.match(method):
            if not re.search(r"\bPy\w+_Type\s*$", src.code[:dot]):
                self.refuse(src, at, "a call of a type slot", method, origin)
            return
        kind, made = src.kind(who, at) if who else (None, False)
        if method in PYTHON_METHODS:
            self.refuse(src, at, "an attribute of a Python object" if method in ("attr", "doc") else
                        "a release that may run __del__" if method == "dec_ref" else
                        "an operation on a Python object", f".{method}", origin)
        elif kind not in (None, "pointer") and method not in OBJECT_METHODS | TYPED_METHODS.get(kind, set()):
            if kind == "error" and method == "what":
                self.refuse(src, at, "a conversion of a Python object", ".what", origin)
            elif method == "reset" and not made:
                self.refuse(src, at, "a release that may run __del__", f"{who}.reset", origin)
            elif method in ("begin", "end"):
                self.refuse(src, at, "an iteration of a Python object", f"{who}.{method}", origin)
            elif kind != "error" and method != "reset":
                self.refuse(src, at, "a nanobind call not known to run no Python code", f"{who}.{method}", origin)

    def nanobind_call(self, src, at, last, targs, call, args, origin):
        if last in NANOBIND_FROM_CPP:
            # Made of C++ values, no Python object converted: str's one
            # argument C text (or a C++ name), none a Python object.
            text_of_what = last == "str" and len(args) == 1 and not c_text(args[0]) and not re.fullmatch(
                r"\w+", args[0]) and not self.c_text_field(src, at, args[0])
            if text_of_what or any(self.python_argument(src, at, a) for a in args):
                self.refuse(src, at, "a conversion of a Python object", call, origin)
        elif last in ("cast", "try_cast") and targs and self.bound_class(targs):
            return
        elif last in ("cast", "try_cast") and targs and self.read_by_type(src, at, targs):
            return
        elif last == "cast" and targs:
            if not PLAIN_CASTS.match(targs):
                self.refuse(src, at, "a conversion of a Python object", call, origin)
        elif last == "isinstance" and len(args) > 1:
            self.refuse(src, at, "an operation on a Python object", call, origin)
        elif last == "len" and len(args) == 1 and src.kind(plain_name(args[0]) or "", at)[0] in ("list", "tuple", "dict"):
            return  # nanobind reads a list's, a tuple's or a dict's size field
        elif last in NANOBIND_KIND and not (last == "cast" and not targs):
            self.refuse(src, at, NANOBIND_KIND[last], call, origin)
        elif last not in NANOBIND and last not in NB_TYPES:
            self.refuse(src, at, "a nanobind call not known to run no Python code", call, origin)

    @staticmethod
    def c_text_field(src, at, arg):
        """Whether an argument is a C text field of a C++ object (row.name)."""
        m = re.fullmatch(r"(\w+)\s*(?:\.|->)\s*(\w+)", arg.strip())
        return bool(m) and m.group(2) in src.c_text_names and src.kind(m.group(1), at)[0] is None

    def bound_class(self, target):
        """Whether a cast's target is a class the bindings bind: nanobind
        reads such an instance by its type (PyType_IsSubtype), running no
        Python code, as long as no implicit conversion is registered (which
        would construct one from another object)."""
        if self.implicit is None:
            self.implicit = any(re.search(r"\bimplicitly_convertibl[e]|\binit_implici[t]", f.code)
                                for f in self.files.values())
        if self.implicit:
            return False
        m = re.fullmatch(r"(?:const\s+)?(?:std::shared_ptr\s*<\s*)?(?:[\w]+::)*(\w+)\s*>?\s*[*&]?", target)
        return bool(m) and m.group(1) in self.bound

    def read_by_type(self, src, at, target):
        """Whether a cast's target is a template parameter that the branch
        the cast stands in confines, by a static_assert, to what nanobind
        reads by the object's type: a class the bindings bind (or a
        shared_ptr of one), an enumeration (a member found by its identity,
        an exact int or str by its value, once the branch has made any
        other number an exact int through the scope). Each named class must
        be a bound one, as for a cast naming it; a shared_ptr's class needs
        no name, nanobind's shared_ptr caster refusing at compile time one
        it does not bind."""
        if not re.fullmatch(r"[A-Z]\w*", target):
            return False
        t = re.escape(target)
        opened = max((o for o, c in src.blocks if o < at < c), default=None)
        if opened is None:
            return False
        branch = src.code[opened:at]
        m = re.search(r"\bstatic_assert\s*\(", branch)
        if not m:
            return False
        # The condition: all but the message (commas of template arguments
        # split it as well).
        condition = ",".join(arguments(branch, m.end() - 1)[:-1])
        kinds = [k.strip() for k in re.split(r"\|\|", condition)]
        for k in kinds:
            named = re.fullmatch(r"std::is_same_v\s*<\s*" + t + r"\s*,\s*([\w:]+)\s*>", k)
            if named and self.bound_class(named.group(1)):
                continue
            if k == f"std::is_enum_v<{target}>":
                if not re.search(r"\.\s*index\s*\(", branch):
                    return False
                continue
            if re.fullmatch(r"isSharedPtr\s*<\s*" + t + r"\s*>", k) and re.search(
                    r"isSharedPtr\s*<\s*std::shared_ptr\s*<\s*\w+\s*>\s*>\s*=\s*std::is_class_v", src.code):
                continue
            return False
        return bool(kinds)

    def python_argument(self, src, at, arg):
        """Whether an argument is (or may be) a Python object."""
        name = plain_name(arg)
        if name:
            return src.kind(name, at)[0] not in (None,)
        return bool(re.search(r"\.\s*(?:ptr|attr|call\w*|getAttr|repr|str|list)\s*\(|\bnb::(?:borrow|steal)|"
                              r"\bPy\w+_GET_ITEM", arg))

    def c_api_call(self, src, at, name, call, args, origin):
        kind = self.c_api_refusal(src, at, name, args)
        if kind:
            self.refuse(src, at, kind, name, origin)

    def c_api_refusal(self, src, at, name, args):
        """Why a C API call may run Python code, or None."""
        if C_API.fullmatch(name):
            return None
        kind = next((k for pattern, k in C_API_KIND if pattern.match(name)), None)
        first = plain_name(args[0]) if args else None
        # An exact builtin object this code made: no __del__ of the script's
        # runs when it goes, and its own operations are the C ones.
        made = first is not None and src.kind(first, at)[1]
        if kind == "a release that may run __del__" and made:
            return None
        # A key checked plain (isPlain: None, a bool, an exact int, float,
        # str or bytes) by the condition of the branch it is stored in, into
        # a dict this code made: such keys hash and compare in C among
        # themselves (the code stores every key after one that is not plain
        # through the scope).
        if name == "PyDict_SetItem" and made and len(args) == 3 and plain_name(args[1]):
            opened = max((o for o, c in src.blocks if o < at < c), default=0)
            key = re.escape(plain_name(args[1]))
            if re.search(r"\bif\s*\([^;{}]*\bisPlain\s*\(\s*" + key + r"\s*\.\s*ptr\s*\(\s*\)\s*\)[^;{}]*\)\s*$",
                         src.code[max(0, opened - 300):opened]):
                return None
        # Sequence concatenation of a tuple made here: the tuple's own.
        if name == "PySequence_Concat" and made and src.kind(first, at)[0] == "tuple":
            return None
        if name == "PySequence_Concat" and args and args[0].startswith("nb::make_tuple("):
            return None
        # An int read as a C number once it is known to be an int (checked
        # before, or made by a call that gives one): no __index__ runs.
        if re.match(r"^PyLong_As\w+$", name) and first and self.known_int(src, at, first):
            return None
        if name == "PyFloat_AsDouble" and first and self.known_instance(src, at, first, "PyFloat"):
            return None
        # An error set from a builtin exception class: if made at all, it is
        # made by that class's own (C) constructor.
        if name in ("PyErr_SetObject", "PyErr_SetNone") and args and re.fullmatch(r"PyExc_\w+", args[0]):
            return None
        if name == "PyErr_Format" and len(args) > 1 and re.fullmatch(r"PyExc_\w+", args[0]):
            fmt_text = src.text[src.code.find('"', at):]
            fmt_text = fmt_text[:fmt_text.find('"', 1) + 1]
            if not re.search(r"%[RSAV]", fmt_text):
                return None
        # UTF-8 is encoded by the str type's own C code, with the error
        # handlers it knows in C; no codec is looked up.
        if name == "PyUnicode_AsEncodedString" and len(args) == 3 and re.fullmatch(
                r'"utf-?8"', self.literal(src, args[1], at)) and re.fullmatch(
                r'"(?:strict|surrogatepass|surrogateescape|replace|ignore)"', self.literal(src, args[2], at)):
            return None
        # An error the C API itself has just raised (a builtin exception, no
        # Python frame in its traceback) is dropped with no __del__ to run.
        if name == "PyErr_Clear" and self.raised_by_c(src, at):
            return None
        # A reference to an exception's context taken and given back at once:
        # the exception, alive in the caller's hands, still holds its own.
        if name in ("Py_DECREF", "Py_XDECREF") and first and re.search(
                r"\b" + re.escape(first) + r"\s*=\s*PyException_GetContext\s*\(\s*\w+\s*\)\s*;"
                r"(?:\s*if\s*\(\s*!\s*" + re.escape(first) + r"\s*\)\s*break\s*;)?\s*$", src.code[max(0, at - 300):at]):
            return None
        # A context set on the end of a chain, an exception just read to have
        # none (a walk whose loop ends only there, or returns): nothing held
        # before is let go.
        if name == "PyException_SetContext" and first and re.search(
                r"\bfor\s*\(\s*int\s+\w+\s*=\s*0\s*;\s*;[^)]*\)\s*\{\s*PyObject\s*\*\s*(\w+)\s*=\s*PyException_GetContext"
                r"\s*\(\s*" + re.escape(first) + r"\s*\)\s*;\s*if\s*\(\s*!\s*\1\s*\)\s*break\s*;(?:(?!\bbreak\b)[^{}])*\}\s*$",
                src.code[max(0, at - 600):at]):
            return None
        # The cause of an exception the scope just made: a new exception has
        # none to release.
        if name == "PyException_SetCause" and first and re.search(
                r"\b" + re.escape(first) + r"\s*=\s*\w+\s*\.\s*call\s*\(\s*PyExc_\w+", src.code[max(0, at - 600):at]):
            return None
        return kind or "a C API call not known to run no Python code"

    @staticmethod
    def literal(src, arg, at):
        """The text of a literal argument (the code has literals blanked)."""
        i = src.code.find(arg, at) if arg.startswith('"') else -1
        return src.text[i:i + len(arg)] if i >= 0 else ""

    def raised_by_c(self, src, at):
        """Whether the error dropped at `at` was set by the call just before
        it, one of the C API known to run no Python code."""
        before = src.code[max(0, at - 300):at]
        calls = [m for m in re.finditer(r"(?<![\w.>])(Py\w+)\s*(?:\.\s*(tp_\w+)\s*)?\(", before)
                 if m.group(1) not in ("PyErr_Clear", "PyErr_Occurred", "Py_XDECREF", "Py_DECREF")]
        if not calls:
            return False
        last = calls[-1]
        if last.group(1) == "PyErr_ExceptionMatches":
            calls = calls[:-1]
            if not calls:
                return False
            last = calls[-1]
        if re.fullmatch(r"Py\w+_Type", last.group(1)):
            return bool(last.group(2))  # a builtin type's own slot
        at_call = max(0, at - 300) + last.start(1)
        return not self.c_api_refusal(src, at_call, last.group(1), arguments(src.code, max(0, at - 300) + last.end() - 1))

    def known_int(self, src, at, name):
        return self.known_instance(src, at, name, "PyLong") or bool(re.search(
            r"\b" + re.escape(name) + r"\s*(?:=|\()\s*(?:nb::steal\s*\(\s*)?(?:PyLong_From\w+|PyNumber_(?:Index|Long))\s*\(",
            src.code[max(0, at - 1500):at]))

    def known_instance(self, src, at, name, api):
        # The check guards the call: it ends the function (returns or throws)
        # when it fails, or the call stands in its branch.
        before = src.code[max(0, at - 1500):at]
        return bool(re.search(r"\b" + api + r"_Check(?:Exact)?\s*\(\s*" + re.escape(name) + r"\b", before))

    def operations(self, src, start, end, origin):
        """What a Python object is put through without a call's syntax: an
        item, an operator, an iteration."""
        code = src.code
        body = code[start:end]
        for m in re.finditer(r"(?<![\w.>:])(\w+)\s*\[", body):
            at = start + m.start(1)
            kind, _ = src.kind(m.group(1), at)
            if kind in (None, "pointer", "error"):
                continue
            open_at = start + m.end() - 1
            key = code[open_at + 1:matching(code, open_at)].strip()
            if kind in ("list", "tuple") and not src.kind(plain_name(key) or "", at)[0]:
                continue  # the item slot by index
            if kind == "dict" and (re.fullmatch(r'"[^"]*"', key) or re.fullmatch(r"nb::str\s*\(.*\)", key)
                                   and c_text(arguments(code, code.find("(", open_at))[0])):
                continue  # a text key: an exact str hashes and compares in C
            self.refuse(src, at, "an operation on a Python object", m.group(1) + "[...]", origin)
        for m in re.finditer(r"(?<![\w.>:])(\w+)\s*(==|!=|<=|>=|<<=?|>>=?|[-+*/%|^]=?|&=|&(?!&)|<|>)(?![>&|=])\s*(?=[\w(\"])", body):
            at = start + m.start(1)
            kind, _ = src.kind(m.group(1), at)
            if kind in (None, "pointer", "error") or m.group(2) in ("==", "!="):
                continue  # identity of a handle's pointer is C++
            self.refuse(src, at, "an operation on a Python object", f"{m.group(1)} {m.group(2)}", origin)
        for m in RANGE_FOR.finditer(body):
            open_at = start + m.end() - 1
            inside = code[open_at + 1:matching(code, open_at)]
            if ";" in inside or ":" not in inside.replace("::", "  "):
                continue
            colon = re.search(r"(?<!:):(?!:)", inside)
            rng = inside[colon.end():].strip()
            name = rng if re.fullmatch(r"\w+", rng) else None
            kind = src.kind(name, open_at)[0] if name else None
            items = re.fullmatch(r"(\w+)\s*\.\s*(?:items|keys|values)\s*\(\s*\)", rng)
            if kind in ("list", "tuple", "dict") or items and src.kind(items.group(1), open_at)[0] == "dict":
                continue  # nanobind's own iterators of the item array, PyDict_Next; a dict's own lists
            python_range = re.search(r"\battr\s*\(|\bnb::|\bPy\w+\s*\(|\)\s*\(", rng) or (
                not name and src.kind(re.match(r"\W*(\w*)", rng).group(1), open_at)[0] not in (None, "pointer"))
            if kind not in (None, "pointer") or not name and python_range:
                shown = src.text[open_at + 1 + colon.end():matching(code, open_at)].strip()  # literals as written
                self.refuse(src, open_at, "an iteration of a Python object", f"for (... : {shown})", origin)


def sources(root):
    for path in sorted((root / SOURCE_DIR).rglob("*")):
        if path.is_file() and path.suffix in SUFFIXES and "build" not in path.relative_to(root).parts:
            yield path.relative_to(root).as_posix(), path.read_text(encoding="utf-8", errors="replace")


def pieces_used(rel, text):
    code = code_of(text)
    found = set()
    for what, (pattern, allowed) in PIECES.items():
        if any(rel == a or (a.endswith("/") and rel.startswith(a)) for a in allowed):
            continue
        for m in pattern.finditer(code):
            found.add((rel, line_of(code, m.start()), what))
    return found


def scan(root):
    """(file, line, kind, call) -> how a scope reaches it, for every call
    that may run Python code other than through a scope's calls."""
    files = {rel: Source(rel, text) for rel, text in sources(root)}
    s = Scan(files)
    for rel, src in files.items():
        if rel in (PRIMITIVE, *EXIT_GUARD) or rel.startswith(FENCED):
            continue
        for start, end in src.scopes():
            s.checked = set()  # each scope's own way to what it reaches
            s.check(rel, start, end, [f"the scope at {rel}:{line_of(src.code, start)}"])
    return s.findings


def other_ways_in(root):
    found = {(rel, line, what) for rel, text in sources(root) for rel, line, what in pieces_used(rel, text)}
    found |= {(rel, line, kind) for rel, line, kind, _ in scan(root)}
    return sorted(found)


def described(findings):
    return "\n".join(f"{rel}:{line}: {call}: {kind} ({WHY[kind]}); reached from "
                     + "; ".join(" -> ".join(origin) for origin in origins)
                     for (rel, line, kind, call), origins in sorted(findings.items()))


# ---- the scan finds what it must ----------------------------------------------------------------

CALL_ = "a call of a Python object"
ATTR = "an attribute of a Python object"
ITER = "an iteration of a Python object"
CONV = "a conversion of a Python object"
OP = "an operation on a Python object"
DEL = "a release that may run __del__"

# Each a file of the bindings (or several: a helper's header beside it), and
# the (line, kind) of each finding. Written as the bindings write code: the
# calls before the guarded way, and ways around a scan that only looked for shapes.
FOUND = {
    "the beam check": ({"bindings/common/added.cpp": """
        RetType operator()(RFMode mode, const Value& gain) const {
            py::CallingPython gil;
            return resultOf(fn->get()(nb::cast(mode), py::fromValue(gain), nb::none()), "the beam check");
        }"""}, {(3, CALL_)}),
    "a keyword callback": ({"bindings/common/added.cpp": """
        RetType operator()(const Value& payload) const {
            CallingPython gil;
            nb::dict kwargs;
            for (const auto& [k, v] : payload.asMap()) kwargs["key"] = fromValue(v);
            return resultOf(fn->get()(**kwargs), "callback");
        }"""}, {(5, CALL_)}),
    "a class's dir()": ({"bindings/common/added.cpp": """
        cls.moduleNames = [moduleRef] {
            py::CallingPython g;
            return text(nb::steal(PyObject_Dir(moduleRef->get().ptr())));
        };"""}, {(3, CONV)}),
    "a registered class's constructor": ({"bindings/common/added.cpp": """
        cls.construct = [moduleRef, nameRef](const std::string& sn) {
            py::CallingPython g;
            nb::object devClass = nb::getattr(moduleRef->get(), nameRef->get());
            nb::object obj = devClass(sn, nb::cast(conn));
            return obj;
        };"""}, {(3, ATTR), (4, CALL_)}),
    "a record's method": ({"bindings/common/added.cpp": """
        Value serialize() const override {
            py::CallingPython gil;
            nb::object self = nb::borrow(obj_->object());
            return toValue(self.attr("serialize")());
        }"""}, {(4, ATTR), (4, CALL_)}),
    "the NIC lister": ({"bindings/common/added.cpp": """
        s.setNicLister([shared]() {
            py::CallingPython gil;
            std::vector<NicAddress> out;
            for (nb::handle item : (*shared)()) {
                nic.record = nb::cast<std::string>(nb::repr(item));
            }
            return out;
        });"""}, {(4, CALL_), (4, ITER), (5, CONV)}),
    "a bracketed operation": ({"bindings/common/added.cpp": """
        nb::object func = b.func;
        auto body = [&]() -> RetType {
            py::CallingPython gil;
            result = func(*args, **kwargs);
            return RetType();
        };"""}, {(4, CALL_)}),
    "a str of a script's object": ({"bindings/common/added.cpp": """
        std::string str() const override {
            CallingPython gil;
            return coreText(nb::str(nb::handle(obj_)));
        }"""}, {(3, CONV)}),
    "a str of a held object": ({"bindings/common/added.cpp": """
        std::string typeName() const override {
            HeldGil gil;
            return nb::cast<std::string>(nb::str(obj_));
        }
        nb::object obj_;"""}, {(3, CONV)}),
    "the enumeration's own call, nested": ({"bindings/common/added.cpp": """
        host::setMemberLookup([](const EnumInfo& type, const Value& v) {
            CallingPython gil;
            if (v.isNone()) {
                nb::object member = enumType(&type)(fromValue(v));
            }
            return 0;
        });"""}, {(4, CALL_)}),
    "a call inside withGil": ({"bindings/common/added.cpp": """
        return withGil([&] {
            nb::handle l = logger(name);
            PyObject* r = PyObject_CallMethod(l.ptr(), "isEnabledFor", "i", level);
        });"""}, {(3, CALL_)}),
    "a call out of the old kind": ({"bindings/common/added.cpp": """
        void f() {
            PyObject* result = callOut([&] { return PyObject_Call(op.ptr(), args.ptr(), kwargs.ptr()); });
        }"""}, {(2, "a call out of the old kind")}),
    "a hook's hand-over by hand": ({"bindings/common/added.cpp": """
        if (nb_ticket.key.is_valid()) {
            ::orvanta::log::CallOut nb_call_out;
        }"""}, {(2, "the log hand-over by hand")}),
    "the lock taken by hand": ({"bindings/common/added.cpp": """
        void f() {
            nb::gil_scoped_acquire gil;
        }"""}, {(2, "the lock taken by hand")}),
    # The ways around a list of forbidden shapes.
    "a script's callable handed by reference": ({"bindings/common/added.cpp": """
        void notify(const nb::object& callback, std::int64_t step) {
            CallingPython py;
            callback(step);
        }"""}, {(3, CALL_)}),
    "a callable borrowed into auto": ({"bindings/common/added.cpp": """
        void notify(nb::handle h) {
            CallingPython py;
            auto fn = nb::borrow(h);
            fn(1);
        }"""}, {(4, CALL_)}),
    "a type object called": ({"bindings/common/added.cpp": """
        std::int64_t modeOf(std::int64_t mode) {
            py::CallingPython py;
            nb::type_object intType = nb::borrow<nb::type_object>((PyObject*)&PyLong_Type);
            nb::object n = intType(mode);
            nb::object m = nb::handle((PyObject*)&PyFloat_Type)(mode);
            return mode;
        }"""}, {(4, CALL_), (5, CALL_)}),
    "a type slot and a vectorcall by hand": ({"bindings/common/added.cpp": """
        nb::object callIt(nb::handle fn, nb::handle args) {
            CallingPython py;
            PyObject* r = Py_TYPE(fn.ptr())->tp_call(fn.ptr(), args.ptr(), nullptr);
            PyObject* s = PyVectorcall_Call(fn.ptr(), args.ptr(), nullptr);
            return nb::steal(r);
        }"""}, {(3, "a call of a type slot"), (4, CALL_)}),
    "an iteration": ({"bindings/common/added.cpp": """
        std::vector<std::string> namesOf(nb::handle seq) {
            CallingPython py;
            std::vector<std::string> out;
            for (nb::handle item : seq) out.push_back(coreText(item));
            nb::object it = nb::steal(PyObject_GetIter(seq.ptr()));
            while (PyObject* x = PyIter_Next(it.ptr())) out.push_back(coreText(x));
            return out;
        }"""}, {(4, ITER), (5, ITER), (6, ITER)}),
    "a cast of a script's value": ({"bindings/common/added.cpp": """
        #include "common/checked_cast.hpp"
        BeamLayout layoutOf(nb::list items) {
            py::CallingPython py;
            const int first = nb::cast<int>(items[0]);
            return BeamLayout{first, py::castAs<std::int64_t>(items[1], "rf_layout()[1]", "int")};
        }""", "bindings/common/checked_cast.hpp": """
        template <class T>
        T castAs(nb::handle h, const char* what, const char* expected) {
            if (PyBool_Check(h.ptr()) || !PyIndex_Check(h.ptr())) wrongKind(h, what, expected);
            nb::object i = nb::steal(PyNumber_Index(h.ptr()));
            return static_cast<T>(PyLong_AsLongLong(i.ptr()));
        }"""}, {(4, CONV), ("bindings/common/checked_cast.hpp", 4, CONV)}),
    "an attribute read and written": ({"bindings/common/added.cpp": """
        void keepManager(nb::handle self) {
            py::CallingPython py;
            nb::object mgr = py.callMethod(self, "_create_beam_pattern_mgr");
            nb::setattr(self, "_beam_pattern_mgr", mgr);
            const int disabled = nb::cast<int>(self.attr("manager").attr("disable"));
        }"""}, {(4, ATTR), (5, CONV), (5, ATTR)}),
    "comparisons, a hash, a length, an item": ({"bindings/common/added.cpp": """
        bool same(nb::handle a, nb::handle b, nb::object seq) {
            CallingPython py;
            bool eq = a.equal(b);
            int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
            std::size_t h = nb::hash(a), n = nb::len(seq);
            nb::object first = seq[0];
            return eq && a < b;
        }"""}, {(3, OP), (4, OP), (5, OP), (6, OP), (7, OP)}),
    "a release of a script's object": ({"bindings/common/added.cpp": """
        struct ForeignObject {
            ~ForeignObject() {
                HeldGil gil;
                Py_DECREF(obj_);
                held_.reset();
                held_.dec_ref();
            }
            PyObject* obj_;
            nb::object held_;
        };"""}, {(4, DEL), (5, DEL), (6, DEL)}),
    "a check for signals": ({"bindings/common/added.cpp": """
        bool interrupted() {
            return withGil([] {
                if (PyErr_CheckSignals() != 0) keepError(false);
                return interruptPending();
            });
        }"""}, {(3, "a check for signals")}),
    "an import": ({"bindings/common/added.cpp": """
        nb::object client(const std::string& name) {
            py::CallingPython py;
            nb::object m = nb::steal(PyImport_ImportModule("orvanta.db"));
            return py.callMethod(nb::module_::import_("orvanta.db.VYXDBQueryer"), "DBQueryer", name);
        }"""}, {(3, "an import"), (4, "an import")}),
    "a scope handed by reference": ({"bindings/common/added.cpp": """
        void handOne(const CallingPython& py, nb::handle l, nb::handle record) {
            py.callMethod(l, "handle", record);
            nb::object filters = l.attr("filters");
            const int wanted = py.guarded([&] { return PyObject_IsTrue(filters.ptr()); });
        }"""}, {(3, ATTR), (4, "a scope method that is none of its calls or readers"), (4, OP)}),
    "a scope held in a std::optional": ({"bindings/common/added.cpp": """
        void progress(nb::handle cb, bool wanted) {
            std::optional<py::CallingPython> py;
            if (wanted) py.emplace();
            py->call(cb, 1);
            cb(2);
        }"""}, {(5, CALL_)}),
    "an exception's chain walked and changed": ({"bindings/common/added.cpp": """
        void chain(PyObject* over, PyObject* under) {
            HeldGil gil;
            PyObject* first = PyException_GetContext(over);
            Py_DECREF(over);
            Py_XDECREF(first);
            PyObject* last = over;
            for (int depth = 0; depth < 64; ++depth) {
                PyObject* next = PyException_GetContext(last);
                if (!next) break;
                Py_DECREF(next);
                last = next;
            }
            PyException_SetContext(last, Py_NewRef(under));
        }"""}, {(4, DEL), (5, DEL), (13, DEL)}),
    "a member called, and a helper of the file's that calls": ({"bindings/common/added.cpp": """
        static std::int64_t numberOf(nb::handle h) {
            return nb::cast<std::int64_t>(h.attr("value"));
        }
        struct Watch {
            void fire(nb::handle arg) {
                CallingPython py;
                fn_(arg);
                std::int64_t n = numberOf(arg);
            }
            nb::object fn_;
        };"""}, {(2, CONV), (2, ATTR), (7, CALL_)}),
    "a cast by type and a dict store, admitted only where confined": ({"bindings/common/added.hpp": """
        template <class T>
        inline constexpr bool isSharedPtr<std::shared_ptr<T>> = std::is_class_v<T>;
        template <class T>
        T readAs(nb::handle h) {
            CallingPython py;
            T out;
            if constexpr (std::is_same_v<T, Value>) {
                static_assert(std::is_same_v<T, Value>, "not a bound class");
                nb::try_cast<T>(h, out);
            } else if constexpr (std::is_enum_v<T>) {
                static_assert(std::is_enum_v<T>, "no number made an exact int first");
                nb::try_cast<T>(h, out);
            } else if constexpr (std::is_integral_v<T>) {
                nb::try_cast<T>(h, out);
            } else {
                static_assert(std::is_same_v<T, Record> || isSharedPtr<T>, "read by type");
                nb::try_cast<T>(py.index(h), out);
            }
            return out;
        }
        nb::object mapOf(nb::handle k, nb::handle v) {
            CallingPython py;
            nb::dict out;
            nb::object key = nb::borrow(k);
            if (isPlain(key.ptr())) {
                if (PyDict_SetItem(out.ptr(), key.ptr(), v.ptr()) < 0) throw nb::python_error();
            }
            PyDict_SetItem(out.ptr(), key.ptr(), v.ptr());
            return out;
        }
        void bind(nb::module_& m) { nb::class_<Record>(m, "Record"); }"""}, {(9, CONV), (12, CONV), (14, CONV), (28, OP)}),
}

# What the guarded way looks like, and what runs no Python code.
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
    "objects made and read with the C API": """
        void progress(nb::handle slot, std::uint64_t done, std::string_view text) {
            CallbackLock gil;
            CallingPython py;  // the lock held already
            nb::object held = slot.is_valid() ? slot : nb::none();
            if (!py.truth(held)) return;
            nb::object doneArg = nb::steal(PyLong_FromUnsignedLongLong(done));
            nb::list devs;
            for (std::int64_t d : supportDevs) devs.append(d);
            nb::dict kwargs;
            kwargs["user_delay"] = 0.5;
            nb::tuple args = nb::make_tuple(py::fromValue(arg), nb::str(text.data(), text.size()));
            nb::list items = py.list(py.call(held, doneArg, devs));
            const std::size_t n = nb::len(items);
            for (nb::handle item : items) if (PyLong_Check(item.ptr())) Py_INCREF(item.ptr());
            nb::handle first = PyTuple_GET_ITEM(args.ptr(), 0);
            if (PyUnicode_Check(first.ptr())) {
                Py_ssize_t size = 0;
                const char* s = PyUnicode_AsUTF8AndSize(first.ptr(), &size);
            }
        }""",
    "an int read once it is one, an error of the C API dropped": """
        std::optional<std::int64_t> numberOf(nb::handle member) {
            CallingPython py;
            if (!PyLong_Check(member.ptr())) return std::nullopt;
            int overflow = 0;
            const long long n = PyLong_AsLongLongAndOverflow(member.ptr(), &overflow);
            if (overflow == 0 && !(n == -1 && PyErr_Occurred())) return n;
            PyErr_Clear();
            return std::nullopt;
        }""",
    "a release of what the scope made": """
        bool probe(nb::handle formatter, PyObject* n) {
            py::CallingPython py;
            PyObject* text = PyUnicode_FromStringAndSize("probe", 5);
            nb::object line = py.callMethod(formatter, "format", nb::handle(text));
            Py_DECREF(text);
            PyObject* digits = PyLong_Type.tp_repr(n);
            Py_XDECREF(digits);
            PyErr_SetString(PyExc_ValueError, "a probe");
            return PyUnicode_CheckExact(line.ptr());
        }""",
    "a table row's C text made a str": """
        struct Row {
            const char* attr;
            const char* name;
        };
        nb::object forward(nb::handle self, const Row& row) {
            CallingPython py;
            return py.getAttr(py.getAttr(self, nb::str(row.attr)), nb::str(row.name));
        }""",
    "an exception's chain walked to its end": """
        void chain(PyObject* over, PyObject* under) {
            HeldGil gil;
            PyObject* last = over;
            for (int depth = 0;; ++depth) {
                PyObject* next = PyException_GetContext(last);
                if (!next) break;
                Py_DECREF(next);
                if (depth == 63) return;
                last = next;
            }
            PyException_SetContext(last, Py_NewRef(under));
        }""",
    "a bound class read by its type": """
        std::shared_ptr<Record> recordFrom(nb::handle obj) {
            py::CallingPython py;
            std::shared_ptr<Record> out;
            if (nb::try_cast<std::shared_ptr<Record>>(obj, out)) return out;
            return nullptr;
        }
        void bind(nb::module_& m) { nb::class_<Record>(m, "Record"); }""",
}


def snippet(tmp_path, files):
    for rel, text in files.items():
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text(re.sub(r"(?m)^        ", "", text.lstrip("\n")) + "\n")


@pytest.mark.parametrize("name", list(FOUND))
def test_python_code_run_another_way_is_found(tmp_path, name):
    files, expected = FOUND[name]
    snippet(tmp_path, files)
    main = next(iter(files))
    want = sorted((e[0], e[1], e[2]) if len(e) == 3 else (main, *e) for e in expected)
    assert other_ways_in(tmp_path) == want, described(scan(tmp_path))


@pytest.mark.parametrize("name", list(CLEAN))
def test_the_guarded_way_and_what_runs_no_python_code_pass(tmp_path, name):
    snippet(tmp_path, {"bindings/common/added.cpp": CLEAN[name]})
    assert other_ways_in(tmp_path) == [], described(scan(tmp_path))


def test_the_list_of_scope_calls_is_the_scopes_own():
    # A call or reader added to CallingPython (or taken away) is added to
    # the list (or taken off it).
    code = code_of((ROOT / PRIMITIVE).read_text())
    cls = code[code.index("class CallingPytho" + "n"):]
    public = cls[cls.index("public:"):cls.index("private:")]
    assert set(re.findall(r"\b(\w+)\s*\([^;{}()]*\)\s*const\b", public)) == SCOPE_CALLS


# ---- the tree ------------------------------------------------------------------------------------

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


def test_every_binding_runs_python_code_through_the_guarded_way():
    pieces = sorted({f for rel, text in sources(ROOT) for f in pieces_used(rel, text)})
    findings = scan(ROOT)
    assert not pieces, "\n".join(map(str, pieces))
    assert not findings, described(findings)
